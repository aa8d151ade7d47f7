#pragma once
// The match pattern given with --regex: compilation with RE2, limits and error frames.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <re2/re2.h>

#include "pattern/vm.hpp"

namespace quarnel {

// Largest accepted compiled program, counted as RE2 instructions of 8 bytes each.
inline constexpr std::size_t kPatternSizeLimit = 10485760;
// Deepest accepted nesting of groups and bracketed classes.
inline constexpr int kPatternNestLimit = 250;

// A compiled match pattern and the text it was compiled from.
struct Pattern {
  std::string source;            // as typed on the command line
  std::unique_ptr<re2::RE2> re;  // compiled from the translated source
  // Set when the pattern holds \b or \B, whose word characters RE2 takes from ASCII only: the
  // matcher that then runs the pattern instead of RE2.
  std::unique_ptr<PatternVm> word_boundaries;

  // Unanchored search: does the pattern match anywhere in text? Not const: the word-boundary
  // matcher searches in state of its own, so a pattern serves one search at a time.
  bool matches(std::string_view text);
};

// Compiles source once: case-sensitive, UTF-8, "." not matching "\n", with \d \w \s (and their
// negations) meaning the Unicode classes Nd, word characters and White_Space, and \b \B testing
// for word characters as \w has them. Counts above RE2's cap of 1000 are accepted while the
// program fits the size limit. On failure returns the one reason shown after
// "Invalid value '...' for '--regex <REGEX>': ", either the "regex parse error:" frame or the
// size-limit sentence.
std::variant<Pattern, std::string> compile_pattern(std::string_view source);

}  // namespace quarnel
