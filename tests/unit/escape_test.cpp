// Debug quoting, path quoting, UTF-8 decoding and control-character escaping.

#include "base/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;       // debug_quote
  std::string path_quoted;  // debug_quote_path
};

TEST(DebugQuote, EscapesExactlyTheListedCharacters) {
  const QuoteCase cases[] = {
      {"", R"("")", R"("")"},
      {"plain text 123", R"("plain text 123")", R"("plain text 123")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")", R"("C:\\dir")"},
      {std::string("a\0b", 3), R"("a\0b")", R"("a\0b")"},
      {"\t\n\r", R"("\t\n\r")", R"("\t\n\r")"},
      {"it's", R"("it's")", R"("it\'s")"},
      // Other controls, C0, DEL and C1.
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")", R"("\u{1}\u{1b}\u{7f}")"},
      {"\u0085", R"("\u{85}")", R"("\u{85}")"},
      // Cf, Mn with Grapheme_Extend, Zs other than space, Zl, Zp, Co, Cn.
      {"a\u200Bb", R"("a\u{200b}b")", R"("a\u{200b}b")"},
      {"e\u0301", R"("e\u{301}")", R"("e\u{301}")"},
      {"1\u00A0000", R"("1\u{a0}000")", R"("1\u{a0}000")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")", R"("\u{2028}\u{2029}")"},
      {"\uE000", R"("\u{e000}")", R"("\u{e000}")"},
      {"\U0010FFFF", R"("\u{10ffff}")", R"("\u{10ffff}")"},
      {"\xF3\xA0\x80\x81", R"("\u{e0001}")", R"("\u{e0001}")"},  // U+E0001, Cf
      {"\u0378", R"("\u{378}")", R"("\u{378}")"},                // unassigned
      {"\uFF9E", R"("\u{ff9e}")", R"("\u{ff9e}")"},              // Lm, but Grapheme_Extend
      {"\u0903", "\"\u0903\"", "\"\u0903\""},                    // Mc without Grapheme_Extend
      // Printable non-ASCII is copied unchanged.
      {"é 日本 😀 €", "\"é 日本 😀 €\"", "\"é 日本 😀 €\""},
      // Ill-formed UTF-8 is decoded lossily first; U+FFFD itself is printable.
      {"a\xFF"
       "b",
       "\"a\uFFFDb\"", "\"a\uFFFDb\""},
      {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\"", "\"\uFFFD\uFFFD\uFFFD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quote(c.input), c.quoted) << c.input;
    EXPECT_EQ(debug_quote_path(c.input), c.path_quoted) << c.input;
  }
}

struct DecodeCase {
  std::string input;
  std::string decoded;  // each ill-formed subpart as U+FFFD
  bool valid;
};

// The decoder as escape_controls shows it: none of these texts holds a control character, so each
// comes out as decoded.
TEST(Utf8Decoding, ReplacesEachMaximalSubpartByOneReplacementCharacter) {
  const std::string R = "\uFFFD";
  const DecodeCase cases[] = {
      {"", "", true},
      {"ascii", "ascii", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "é€😀", true},
      {"\xF4\x8F\xBF\xBF", "\U0010FFFF", true},
      {"\xEF\xBF\xBF", "\uFFFF", true},
      // Bytes that never begin a character.
      {"\x80", R, false},
      {"\xBF\x80", R + R, false},
      {"\xC0\xAF", R + R, false},  // overlong lead bytes C0, C1
      {"\xC1\xBF", R + R, false},
      {"\xF5\x80\x80\x80", R + R + R + R, false},
      {"\xFF", R, false},
      // Truncated sequences: the well-formed prefix is one subpart.
      {"\xC3", R, false},
      {"\xE2\x82", R, false},
      {"\xE2\x82x", R + "x", false},
      {"\xF0\x9F\x98", R, false},
      {"\xF0\x9F\x98\xC3\xA9", R + "é", false},
      // Second byte outside the lead's own range: the lead stands alone.
      {"\xE0\x80\x80", R + R + R, false},          // overlong
      {"\xF0\x80\x80", R + R + R, false},          // overlong
      {"\xED\xA0\x80", R + R + R, false},          // surrogate U+D800
      {"\xF4\x90\x80\x80", R + R + R + R, false},  // above U+10FFFF
      // The Unicode section 3.9 example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.input), c.decoded) << debug_quote(c.decoded);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << debug_quote(c.decoded);
  }
}

TEST(EscapeControls, EscapesOnlyControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"quote\" back\\slash 'single'", "quote\" back\\slash 'single'"},
      {"line\nbreak\ttab\r", "line\\u{a}break\\u{9}tab\\u{d}"},
      {std::string("nul\0", 4), "nul\\u{0}"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      {"c1\u0085\u009f", "c1\\u{85}\\u{9f}"},
      {"zero\u200Bwidth e\u0301 \u00A0 日本", "zero\u200Bwidth e\u0301 \u00A0 日本"},
      {"bad\xFF\x0a", "bad\uFFFD\\u{a}"},
  };
  for (const auto& [input, escaped] : cases) EXPECT_EQ(escape_controls(input), escaped) << input;
}

}  // namespace
}  // namespace quarnel
