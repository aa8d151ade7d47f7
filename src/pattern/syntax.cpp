/*
 * Measures pieces of RE2 pattern text, counted repetitions and escapes, without compiling
 * anything. Both take the index of the opening character, which they don't check, and give a
 * length from there, so a caller can step over the whole piece. No state is kept between calls.
 */
#include "pattern/syntax.hpp"

#include <algorithm>

namespace quarnel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// RE2's integer in a count: no leading zero, and at most nine digits (it stops at 10^8 before
// taking another digit).
std::optional<int> count_number(std::string_view text, std::size_t& at) {
  if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
  // A lone 0 passes; 00 and 07 are refused.
  if (text[at] == '0' && at + 1 < text.size() && is_digit(text[at + 1])) return std::nullopt;
  int value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    // Testing before the multiplication keeps value at or below 999999999, which fits a 32-bit
    // int.
    if (value >= 100000000) return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

// From a "{" at text[at] to its "}" inclusive, or to the end of text.
std::size_t through_brace(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('}', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

}  // namespace

std::optional<Count> counted_repetition(std::string_view text, std::size_t at) {
  std::size_t k = at + 1;
  const std::optional<int> min = count_number(text, k);
  if (!min || k >= text.size()) return std::nullopt;
  // {3} keeps max equal to min; {2,5} gives 2, 5 and length 5. Neither the order of the two counts
  // nor kRe2RepeatCap is checked here.
  Count count{*min, *min, 0};
  if (text[k] == ',') {
    ++k;
    if (k < text.size() && text[k] == '}') {
      count.max = -1;
    } else {
      const std::optional<int> max = count_number(text, k);
      if (!max) return std::nullopt;
      count.max = *max;
    }
  }
  if (k >= text.size() || text[k] != '}') return std::nullopt;
  count.length = k + 1 - at;
  return count;
}

std::size_t escape_length(std::string_view text, std::size_t at) {
  const std::size_t next = at + 1;
  // A backslash that ends the text counts as one byte.
  if (next >= text.size()) return 1;
  const char letter = text[next];
  std::size_t end = next + 1;
  if ((letter == 'p' || letter == 'P' || letter == 'x') && end < text.size() && text[end] == '{') {
    end = through_brace(text, end);
  } else if (letter == 'p' || letter == 'P') {
    if (end < text.size()) end += utf8_length(static_cast<unsigned char>(text[end]));
  } else if (letter == 'x') {
    // This may pass the end of text; the final min clips it, so \x4 at the end gives 3.
    end += 2;
  } else if (is_octal(letter)) {
    // With the first digit that makes three at most: \1234 yields 4 bytes, leaving the 4 as a
    // literal.
    for (int more = 0; more < 2 && end < text.size() && is_octal(text[end]); ++more) ++end;
  } else {
    end = next + utf8_length(static_cast<unsigned char>(letter));
  }
  return std::min(end, text.size()) - at;
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  return 1;
}

}  // namespace quarnel
