#pragma once
// Lexical rules of RE2's pattern syntax that both the translation for RE2 and the word-boundary
// matcher must read exactly as RE2 does.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarnel {

// RE2 refuses a count above this, and a nesting of counted repetitions whose counts multiply to
// more than this.
inline constexpr int kRe2RepeatCap = 1000;

// A counted repetition {n}, {n,} or {n,m}. max is -1 when unbounded.
struct Count {
  int min = 0, max = 0;
  std::size_t length = 0;  // bytes of the operator, braces included, without a lazy "?"
};

// The counted repetition at text[at] (a "{"), or nothing when RE2 reads that brace as a plain
// character: no digits, a leading zero, more than nine digits, or no closing brace.
std::optional<Count> counted_repetition(std::string_view text, std::size_t at);

// Bytes taken by the escape at text[at] (a backslash): \x{...}, \xHH, \p{...}, \pX, octal digits,
// or one character. Never past the end of text.
std::size_t escape_length(std::string_view text, std::size_t at);

// Bytes taken by the UTF-8 character whose first byte is lead (1 for a byte that starts none),
// from the lead's high bits alone, as RE2 steps through a pattern or a text: whether the bytes
// are well formed is RE2's to judge, so this is no decoder (utf8.hpp has the one).
std::size_t utf8_length(unsigned char lead);

}  // namespace quarnel
