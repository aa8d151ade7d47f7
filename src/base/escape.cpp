// Quoting and escaping of text for the console. Ill-formed UTF-8 is shown as U+FFFD, one per
// maximal subpart (utf8.hpp).

#include "base/escape.hpp"

#include <cstdint>

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace quarnel {
namespace {

// Builds escaped copies of text, stepping through it by the size decode_utf8 reports and putting
// U+FFFD where decoding fails. quote(), shared by debug_quote and debug_quote_path, adds double
// quotes and escapes quotes, backslashes and unprintable characters. escape_controls is milder: it
// rewrites control characters alone and leaves quotes and backslashes as they are.
constexpr char32_t kReplacement = 0xFFFD;

// \u{X}, X in lower-case hexadecimal without leading zeros.
void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '}';
}

// The C0 range, DEL, and the C1 range 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Not printable: general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020.
bool needs_unicode_escape(char32_t c) {
  // Printable ASCII is settled here without a table lookup.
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
    // Escaped only for debug_quote_path; debug_quote leaves it bare.
    case U'\'': out += escape_single_quote ? "\\'" : "'"; return;
    default: break;
  }
  if (needs_unicode_escape(c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

// Printable ASCII that stands for itself inside quotes: the common case.
bool is_plain_quoted(char ch) {
  // Where char is signed, bytes from 0x80 up would be negative, so compare them unsigned. The
  // single quote is not plain even when it stays bare, because append_quoted_char makes that
  // choice.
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
    // The size must be nonzero for ill-formed input too, or the loop would never advance.
    const Utf8Char c = decode_utf8(text, pos);
    pos += c.size;
    append_quoted_char(out, c.valid ? c.code_point : kReplacement, escape_single_quote);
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

// Picks one to four bytes by range and checks nothing else, so the caller must pass a valid scalar
// value. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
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

// ASCII bytes skip the decoder, and the first ill-formed sequence ends the scan. Empty input is
// valid.
bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, pos);
    if (!c.valid) return false;
    pos += c.size;
  }
  return true;
}

std::string escape_controls(std::string_view text) {
  if (is_plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) {
      append_utf8(out, kReplacement);
    } else if (is_control(c.code_point)) {
      append_unicode_escape(out, c.code_point);
    } else {
      out.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
  return out;
}

}  // namespace quarnel
