/*
 * Turns the generated Unicode range tables into class text that RE2 can parse. Both public
 * functions draw on one set of strings, built on first use and kept from then on, so later calls
 * only copy or return text. Digits skip the tables, since RE2 knows Nd itself.
 */
#include "pattern/perl_classes.hpp"

#include <cstdio>

#include "base/unicode_tables.hpp"

namespace quarnel {
namespace {

std::string hex_escape(char32_t c) {
  char buffer[16];
  // Cannot fail or be cut: at most 10 characters, "\x{10FFFF}".
  static_cast<void>(std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c)));
  return buffer;
}

// The set's ranges as class items (without brackets).
std::string class_items(unicode::Set set) {
  std::string items;
  for (const unicode::Range& range : unicode::ranges(set)) {
    items += hex_escape(range.first);
    // A range of one character is written once: 5F to 5F gives \x{5F}, while 61 to 7A gives
    // \x{61}-\x{7A}.
    if (range.last != range.first) items.append("-").append(hex_escape(range.last));
  }
  return items;
}

struct PerlClasses {
  std::string word, not_word, space, not_space;
};

const PerlClasses& perl_classes() {
  using unicode::Set;
  static const PerlClasses classes{class_items(Set::Word), class_items(Set::NotWord),
                                   class_items(Set::Space), class_items(Set::NotSpace)};
  return classes;
}

}  // namespace

std::optional<std::string> perl_class(char letter, bool in_bracket) {
  const PerlClasses& c = perl_classes();
  // Outside a bracket \W can negate the plain items with [^...]; inside one, a ^ could not negate
  // just these items, so the complement's own ranges are spliced in.
  auto whole = [&](const std::string& items, const std::string& complement, bool negated) {
    if (in_bracket) return negated ? complement : items;
    return (negated ? "[^" : "[") + items + "]";
  };
  switch (letter) {
    case 'd': return std::string("\\p{Nd}");
    case 'D': return std::string("\\P{Nd}");
    case 'w': return whole(c.word, c.not_word, false);
    case 'W': return whole(c.word, c.not_word, true);
    case 's': return whole(c.space, c.not_space, false);
    case 'S': return whole(c.space, c.not_space, true);
    default: return std::nullopt;
  }
}

const std::string& word_class() {
  static const std::string text = "[" + perl_classes().word + "]";
  return text;
}

}  // namespace quarnel
