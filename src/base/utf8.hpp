#pragma once
// The one UTF-8 decoder. Well-formed sequences are those of the Unicode Standard, section 3.9,
// table 3-7. An ill-formed one is cut as in "substitution of maximal subparts" (section 3.9, the
// practice of the WHATWG Encoding standard): every maximal prefix of a well-formed sequence that
// cannot be completed is one step, and every other bad byte is one step. A caller decides what a
// bad step means: one U+FFFD, or a refusal of the whole text.

#include <cstddef>
#include <string_view>

namespace quarnel {

struct Utf8Char {
  char32_t code_point = 0;  // when valid
  std::size_t size = 0;     // bytes taken, at least 1
  bool valid = false;
};

// The character at text[at] (at < text.size()), or the ill-formed subpart found there.
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // Length and the allowed range of the second byte, per lead byte (table 3-7).
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};  // 80..C1 and F5..FF never start a character
  }
  std::size_t i = at + 1;
  for (int k = 1; k < length; ++k, ++i) {
    // The lead and the continuation bytes accepted so far form one maximal subpart.
    if (i >= text.size() || byte(i) < low || byte(i) > high) return {0, i - at, false};
    value = (value << 6) | (byte(i) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {value, i - at, true};
}

// Whether every byte is below 0x80.
inline bool is_ascii(std::string_view text) {
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

// Whether the byte continues a character (10xxxxxx) rather than starting one.
inline bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace quarnel
