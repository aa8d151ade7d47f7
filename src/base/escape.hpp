#pragma once
// Quoting and escaping of text for the console.

#include <string>
#include <string_view>

namespace quarnel {

// "..." with \0 \t \n \r \" \\ escaped, and every non-printable or Grapheme_Extend character as
// \u{hex}. Input that is not valid UTF-8 is decoded lossily first.
std::string debug_quote(std::string_view text);

// As debug_quote, but the single quote is escaped too (\').
std::string debug_quote_path(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The code point's UTF-8 bytes. A surrogate gets the three bytes of its number, which are not
// valid UTF-8: the Windows command line relies on that to keep an unpaired one invalid.
void append_utf8(std::string& out, char32_t c);

// Server text printed outside quotes: each character of general category Cc becomes \u{hex};
// everything else (after lossy decoding) is unchanged.
std::string escape_controls(std::string_view text);

}  // namespace quarnel
