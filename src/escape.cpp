// Quoting and escaping of text for the console.
//
// Decoding follows the Unicode Standard, section 3.9, table 3-7 (well-formed UTF-8 byte sequences).
// Ill-formed input is replaced by "substitution of maximal subparts" (section 3.9, U+FFFD
// substitution), the practice of the WHATWG Encoding standard: every maximal prefix of a well-formed
// sequence that cannot be completed becomes one U+FFFD, and every other bad byte becomes one U+FFFD.

#include "escape.hpp"

#include <cstdint>

#include "unicode_tables.hpp"

namespace quarnel {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at text[pos] and advances pos. On an ill-formed sequence returns kInvalid
// and advances pos past its maximal subpart (at least one byte).
char32_t decode_next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // Length and the allowed range of the second byte, per lead byte (table 3-7).
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;  // 80..C1 and F5..FF never start a character
    return kInvalid;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= text.size() || byte(i) < low || byte(i) > high) {
      pos = i;  // the lead and the continuation bytes accepted so far form one maximal subpart
      return kInvalid;
    }
    value = (value << 6) | (byte(i) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  pos = i;
  return value;
}


// \u{X}, X in lower-case hexadecimal without leading zeros.
void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '}';
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Not printable: general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020.
bool needs_unicode_escape(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return false;
  if (is_control(c)) return true;
  return unicode::contains(unicode::Set::NeedsEscape, c);
}

void append_quoted_char(std::string& out, char32_t c, bool escape_single_quote) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\'':
      out += escape_single_quote ? "\\'" : "'";
      return;
    default:
      break;
  }
  if (needs_unicode_escape(c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

// Printable ASCII that stands for itself inside quotes: the common case.
bool is_plain_quoted(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '\'';
}

std::string quote(std::string_view text, bool escape_single_quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_plain_quoted(text[pos])) {  // copied a run at a time
      std::size_t end = pos + 1;
      while (end < text.size() && is_plain_quoted(text[end])) ++end;
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const char32_t c = decode_next(text, pos);
    append_quoted_char(out, c == kInvalid ? kReplacement : c, escape_single_quote);
  }
  out += '"';
  return out;
}

bool is_plain_ascii(std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string debug_quote(std::string_view text) { return quote(text, false); }

std::string debug_quote_path(std::string_view text) { return quote(text, true); }

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
    } else if (decode_next(bytes, pos) == kInvalid) {
      return false;
    }
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    if (decode_next(bytes, pos) == kInvalid) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  if (is_plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = decode_next(text, pos);
    if (c == kInvalid) {
      append_utf8(out, kReplacement);
    } else if (is_control(c)) {
      append_unicode_escape(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace quarnel
