/*
 * Writes \d, \w, \s and their negations as explicit RE2 class text, taking word and space
 * characters from ICU's Unicode properties. The item lists are built once, on first use, and kept
 * without brackets, so that they can be placed inside a class that is already open.
 */
#include "perl_classes.hpp"

#include <cstdio>

#include <unicode/uset.h>

namespace quarnel {
namespace {

std::string hex_escape(UChar32 c) {
  // The longest code point, 10FFFF, needs ten characters and the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  return buffer;
}

// The set's ranges as class items (without brackets); surrogates are left out.
std::string class_items(const char16_t* set_pattern, bool complement) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openPattern(set_pattern, -1, &status);
  // The empty result tells perl_classes() to use its fallback.
  if (U_FAILURE(status)) return {};
  // Complementing comes first: done after the removal, it would bring the surrogates back.
  if (complement) uset_complement(set);
  uset_removeRange(set, 0xD800, 0xDFFF);
  std::string items;
  for (int32_t i = 0, n = uset_getRangeCount(set); i < n; ++i) {
    UChar32 first = 0, last = 0;
    status = U_ZERO_ERROR;
    uset_getItem(set, i, &first, &last, nullptr, 0, &status);
    items += hex_escape(first);
    // A range of one code point is written without a dash.
    if (last != first) items.append("-").append(hex_escape(last));
  }
  uset_close(set);
  return items;
}

struct PerlClasses {
  std::string word, not_word, space, not_space;
};

const PerlClasses& perl_classes() {
  // A function-local static is initialised once, even when threads race to the first call.
  static const PerlClasses classes = [] {
    const char16_t* word = u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
    const char16_t* space = u"[:White_Space:]";
    PerlClasses c{class_items(word, false), class_items(word, true), class_items(space, false),
                  class_items(space, true)};
    if (c.word.empty() || c.space.empty()) {  // ICU data missing: RE2's own tables
      c = {"\\p{L}\\p{M}\\p{Nd}\\p{Pc}", "", "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}"
           "\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}", ""};
    }
    return c;
  }();
  return classes;
}

}  // namespace

std::optional<std::string> perl_class(char letter, bool in_bracket) {
  const PerlClasses& c = perl_classes();
  auto whole = [&](const std::string& items, const std::string& complement, bool negated) {
    // Inside an open bracket a leading ^ would not negate just these items, so the complement's
    // own ranges are used.
    if (in_bracket) return negated ? complement : items;
    return (negated ? "[^" : "[") + items + "]";
  };
  switch (letter) {
    // \p{Nd} is valid both inside and outside brackets, so in_bracket plays no part.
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
