// The --regex pattern: Unicode classes and word boundaries, counts, engine limits and the
// parse-error frame.

#include "pattern/pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "pattern/perl_classes.hpp"
#include "pattern/program.hpp"

namespace quarnel {
namespace {

std::string reason(const std::string& source) {
  auto compiled = compile_pattern(source);
  if (auto* text = std::get_if<std::string>(&compiled)) return *text;
  return "(compiled)";
}

bool matches(const std::string& source, const std::string& text) {
  auto compiled = compile_pattern(source);
  Pattern* pattern = std::get_if<Pattern>(&compiled);
  EXPECT_NE(pattern, nullptr) << source << ": " << reason(source);
  return pattern && pattern->matches(text);
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kSizeLimit = "Compiled regex exceeds size limit of 10485760 bytes.";

TEST(Pattern, KeepsTheSourceAsTyped) {
  auto compiled = compile_pattern("\\d+\\.log$");
  ASSERT_TRUE(std::holds_alternative<Pattern>(compiled));
  EXPECT_EQ(std::get<Pattern>(compiled).source, "\\d+\\.log$");
}

struct MatchCase {
  const char* pattern;
  const char* text;
  bool expected;
};

TEST(Pattern, MatchesWithUnicodeClassesAndDefaultFlags) {
  const MatchCase cases[] = {
      // \w and \d take letters, marks and digits of every script (U+0663 ARABIC-INDIC DIGIT THREE).
      {"^/\\w+/\\w+\\.log$", "/données/été\u0663.log", true},
      {"\\d", "/données/été\u0663.log", true},
      {"\\d", "/données/été.log", false},
      {"^[\\w/.]+$", "/données/été\u0663.log", true},
      {"^\\D+$", "été", true},
      {"\\W", "été\u0663", false},
      {"[\\W]", "été\u0663", false},
      {"[^\\d]", "\u0663", false},
      {"^\\w+$", "e\u0301t\u00E9_1", true},  // combining acute accent, connector punctuation
      // \s is the White_Space set: no-break space, ideographic space, next line.
      {"a\\sb", "a\u00A0b", true},
      {"a\\sb", "a\u3000b", true},
      {"a[\\s]b", "a\u0085b", true},
      {"a\\Sb", "a\u3000b", false},
      {"a[\\S]b", "a\u00E9b", true},
      {"a\\sb", "a_b", false},
      // Case-sensitive, "." without line feed, unanchored search, \Q...\E untouched.
      {"ABC", "abc", false},
      {"(?i)été", "ÉTÉ", true},
      {"a.b", "a\nb", false},
      {"log", "/var/x.log.gz", true},
      {"^log", "/var/x.log", false},
      {"\\Q\\d\\E", "a\\db", true},
      {"\\Q\\d\\E", "a5b", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(matches(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
}

// A repetition of a repetition nests: a{2}{3} is six a's, a** is a*. Each operator applies to
// the atom before it: a character (of any length in UTF-8), a class, a group or an escape.
TEST(Pattern, StackedRepetitionsNest) {
  const MatchCase cases[] = {
      {"^a{2}{3}$", "aaaaaa", true},
      {"^a{2}{3}$", "aaaa", false},
      {"^xa**$", "xaaa", true},
      {"^x{0}*$", "", true},
      {"^(?:ab)*{2}$", "abab", true},
      {"^b[ab]{1}{2}$", "bab", true},
      {"^bé{2}{2}$", "béééé", true},
      {"^bé{2}{2}$", "b\xc3\xa9\xa9\xa9\xa9", false},  // é is two bytes; both repeat
      {"^\\d+?+$", "12", true},
      {"^a{1,}{2}c$", "aac", true},
      {"^a{1,}{2}c$", "ac", false},
      {"^x(a|b{2}*)$", "xbbbb", true},
      {"^a{2}{2}{2}$", "aaaaaaaa", true},
      {"^a{2}{2}{2}$", "aaaaaaa", false},
      // Escapes with braces are one atom; \Q...\E ends with its last character as the atom.
      {"^\\p{Greek}{2}{2}$", "αβγδ", true},
      {"^\\x{41}{2}{3}$", "AAAAAA", true},
      {"^\\Qa.\\E{2}{2}$", "a....", true},
      {"^\\Qa.\\E{2}{2}$", "a.a.", false},
      {"^a*\\Q\\E*$", "aa", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(matches(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
  // Still refused: a repetition of nothing.
  EXPECT_EQ(reason("a|*"),
            "regex parse error:\n    a|*\n      ^\nerror: repetition operator missing "
            "expression");
}

struct FrameCase {
  std::string pattern;
  std::string expected;
};

TEST(Pattern, SyntaxErrorsPointAtTheOffendingPart) {
  const FrameCase cases[] = {
      {"(", "regex parse error:\n    (\n    ^\nerror: unclosed group"},
      {"x(a(b)", "regex parse error:\n    x(a(b)\n     ^\nerror: unclosed group"},
      {"ab)cd", "regex parse error:\n    ab)cd\n      ^\nerror: unopened group"},
      {"x[abc", "regex parse error:\n    x[abc\n     ^\nerror: unclosed character class"},
      {"(?=a)",
       "regex parse error:\n    (?=a)\n    ^^^\nerror: look-around, including look-ahead and "
       "look-behind, is not supported"},
      {"a(?!b)",
       "regex parse error:\n    a(?!b)\n     ^^^\nerror: look-around, including look-ahead "
       "and look-behind, is not supported"},
      {"é(?<=a)",
       "regex parse error:\n    é(?<=a)\n     ^^^^\nerror: look-around, including "
       "look-ahead and look-behind, is not supported"},
      {"(?<!a)b",
       "regex parse error:\n    (?<!a)b\n    ^^^^\nerror: look-around, including "
       "look-ahead and look-behind, is not supported"},
      {"(a)\\1",
       "regex parse error:\n    (a)\\1\n       ^^\nerror: backreferences are not supported"},
      {"[\\9]", "regex parse error:\n    [\\9]\n     ^^\nerror: backreferences are not supported"},
      {"[(?=]", "(compiled)"},  // inside a bracket these are plain characters
      {"ü[z-a]", "regex parse error:\n    ü[z-a]\n      ^^^\nerror: invalid character class range"},
      {"a{2,1}", "regex parse error:\n    a{2,1}\n     ^^^^^\nerror: invalid repetition size"},
      // A count that is split for RE2 leaves the error where it was typed.
      {"ü[z-a]{1500}",
       "regex parse error:\n    ü[z-a]{1500}\n      ^^^\nerror: invalid character class "
       "range"},
      {"(a{2000}", "regex parse error:\n    (a{2000}\n    ^\nerror: unclosed group"},
      {"*a", "regex parse error:\n    *a\n    ^\nerror: repetition operator missing expression"},
      {"ab\\",
       "regex parse error:\n    ab\\\n      ^\nerror: incomplete escape sequence, reached end "
       "of pattern prematurely"},
      {"\\w\\q", "regex parse error:\n    \\w\\q\n      ^^\nerror: invalid escape sequence"},
      {"[a-\\d]", "regex parse error:\n    [a-\\d]\n       ^^\nerror: invalid escape sequence"},
      {"\\p{Elvish}",
       "regex parse error:\n    \\p{Elvish}\n    ^^^^^^^^^^\nerror: unknown Unicode "
       "property"},
  };
  for (const FrameCase& c : cases) EXPECT_EQ(reason(c.pattern), c.expected) << c.pattern;
}

TEST(Pattern, MultiLinePatternIsFramedWithLineNumbers) {
  const std::string tildes(79, '~');
  EXPECT_EQ(reason("ab\n(cd\nef"), "regex parse error:\n" + tildes +
                                       "\n1: ab\n2: (cd\n   ^\n3: ef\n" + tildes +
                                       "\nerror: unclosed group");
  // Numbers are right-aligned to the widest.
  EXPECT_EQ(reason(repeat("a\n", 9) + "b)"),
            "regex parse error:\n" + tildes +
                "\n 1: a\n 2: a\n 3: a\n 4: a\n 5: a\n 6: a\n 7: a\n"
                " 8: a\n 9: a\n10: b)\n     ^\n" +
                tildes + "\nerror: unopened group");
}

TEST(Pattern, RejectsProgramsOverTheSizeLimit) {
  // Programs of RE2 instructions of 8 bytes: a{1000}{1311} needs 1,311,004 of them, over 10 MiB;
  // \w alone needs over a thousand.
  for (const std::string& huge : {std::string("a{1000}{1311}"), std::string("a{1310721}"),
                                  std::string("(?:\\w{100}){100}"), std::string("a{999999999}"),
                                  std::string("(?:a{1000}){1000}{1000}"), repeat("a{1000}", 1400)})
    EXPECT_EQ(reason(huge), kSizeLimit) << huge.substr(0, 40);
  // Within it: 100,004 instructions (800 kB) each, 1,000,004 (8 MB), 800,004 (6.4 MB).
  for (const std::string& fits : {repeat("a{1000}", 100), std::string("x{100000}"),
                                  std::string("a{1000}{1000}"), std::string(".{1000}{100}")})
    EXPECT_EQ(reason(fits), "(compiled)") << fits.substr(0, 40);
}

// \b and \B take their word characters from \w: letters, marks, digits and connector punctuation
// of every script, not ASCII only.
TEST(Pattern, WordBoundariesUseTheWordCharactersOfW) {
  const MatchCase cases[] = {
      {"\\bb\\.log$", "/d/éb.log", false},  // é is a word character: no boundary before b
      {"\\bb\\.log$", "/d/-b.log", true},
      {"\\bété\\b", "/d/été/x", true},
      {"\\bété\\b", "/d/étés/x", false},
      {"\\Bb", "éb", true},
      {"\\b1",
       "\u0663"
       "1",
       false},                            // ARABIC-INDIC DIGIT THREE
      {"t\\b", "e\u0301t\u0301", false},  // a combining mark continues the word
      {"\\bb", "_b", false},
      {"\\bb", "\u00A0b", true},               // no-break space
      {"\\b\\x{1F600}", "a\U0001F600", true},  // an emoji is not a word character
      {"\\b\\x{1F600}", "-\U0001F600", false},
      {"^\\b", "é", true},
      {"\\b$", "é", true},
      {"\\B", "é", false},
      {"\\B", "éé", true},
      {"\\b\\p{Greek}+\\b", "/αβγ/", true},
      {"\\b\\p{Greek}+\\b", "/αβγé/", false},
      {"(?:\\b\\w+\\b/){2}", "/été/x/", true},
      {"(?i)\\bÉTÉ\\b", "/d/été/", true},
      {"(?m)^\\bé$", "x\né", true},
      {"\\blog\\b", "/var/log/x", true},
      {"\\blog\\b", "/var/catalog/x", false},
      {"\\Q\\b\\E", "a\\bc", true},  // a backslash and a b
      {"\\Q\\b\\E", "a b", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(matches(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
  // Without them RE2 matches as before.
  auto compiled = compile_pattern("\\.log$");
  EXPECT_EQ(std::get<Pattern>(compiled).word_boundaries, nullptr);
}

// Nested repetitions that fail at the end: a backtracking matcher tries every way of cutting the
// path into words, exponentially many; here each instruction is visited at most once per byte.
// (Without its \b the pattern matches these paths, so the matcher has to run.)
TEST(Pattern, WordBoundaryMatchingIsLinearInThePathLength) {
  auto compiled = compile_pattern("^(?:(?:\\w+)+\\b)+é$");
  ASSERT_TRUE(std::holds_alternative<Pattern>(compiled));
  PatternVm& vm = *std::get<Pattern>(compiled).word_boundaries;
  const auto steps = [&](const std::string& path) {
    std::size_t n = 0;
    EXPECT_FALSE(vm.matches(path, &n));
    EXPECT_LE(n, 2 * (path.size() + 1) * vm.program_size()) << path.size();
    return n;
  };
  for (const char* word : {"a", "é"}) {
    const std::size_t once = steps(repeat(word, 4000).append("é"));
    const std::size_t twice = steps(repeat(word, 8000).append("é"));
    EXPECT_GT(once, 4000u);
    EXPECT_LE(twice, 2 * once + 2 * vm.program_size()) << word;
  }
}

// The word-boundary matcher reads every construct as RE2 does: run on patterns without \b, where
// RE2 is the reference, both answer alike on every text.
TEST(Pattern, WordBoundaryMatcherAgreesWithRe2) {
  const char* patterns[] = {
      "é",
      "(?i)É",
      "(?i)k",
      "(?i)\\x{212A}",
      "(?i)ß",
      "(?i:Σ)",
      "(?i)[a-z]+\\d",
      "(?i)\\p{Lu}",
      "[^a]",
      "[^\\n]",
      ".",
      "(?s).",
      "a.b",
      "(?s:a.b)",
      "^a",
      "a$",
      "(?m)^b",
      "(?m)a$",
      "\\Aa",
      "a\\z",
      "^$",
      "(?m)^$",
      "\\pL+",
      "\\p{Greek}",
      "\\PL",
      "\\p{^Greek}",
      "[[:alpha:]]+",
      "[[:^digit:]]",
      "[]a]",
      "[^]a]",
      "[\\d\\s]",
      "\\w+\\W\\s\\S\\d\\D",
      "[é-ü]",
      "a{2,3}",
      "a{2,}?",
      "(?:ab){0,2}c",
      "a{0}b",
      "(a|b|)+c",
      "(?U)a+?b",
      "x*|y",
      "()",
      "(?:)",
      "(?P<n>é)\\.",
      "\\x41\\060\\x{1F600}\\.\\n",
      "\\Qa.*\\E",
      "a{,2}",
      "a{01}",
      "\\C",
      "^\\C\\C$",
      "\\C$",
      "a(?i)b|c",
      "a(?i)*B",
      "a**",
      "a{2}{3}",
      "^.{0,4096}$",
      "^(ab){2,1500}$",
      "x{1001,}",
  };
  const std::string texts[] = {
      "",
      "a",
      "A",
      "é",
      "É",
      "ß",
      "\u1E9E",
      "K",
      "k",
      "\u212A",
      "σ",
      "ς",
      "Σ",
      "ab",
      "a\nb",
      "b\na",
      "\n",
      "aab",
      "aaaaab",
      "ababc",
      "abababc",
      "é.\n",
      "A0\U0001F600.\n",
      "a.*",
      "{,2}",
      "a{01}",
      "]",
      "αβ",
      "123 /x",
      "xy",
      "\xC3",
      "\xFF",
      repeat("ab", 1500),
      repeat("x", 1001),
  };
  for (const char* source : patterns) {
    auto compiled = compile_pattern(source);
    ASSERT_TRUE(std::holds_alternative<Pattern>(compiled)) << source;
    Pattern& pattern = std::get<Pattern>(compiled);
    PatternVm vm(compile_program(*pattern.re, word_class()));
    for (const std::string& text : texts)
      EXPECT_EQ(vm.matches(text), pattern.matches(text)) << source << " on " << text.substr(0, 20);
  }
  // On ASCII text the word characters are RE2's too, so RE2 is the reference for \b and \B (and
  // Pattern::matches leaves such text to RE2).
  const char* with_boundaries[] = {
      "\\b",       "\\B",          "\\ba",           "a\\b",        "\\Ba\\B",         "^\\b",
      "\\b$",      "(?m)\\b$",     "\\b\\w+\\b-\\B", "(?:\\b|x)+y", "(\\ba|b\\B)*\\b", "\\b{2}a",
      "\\b\\C\\b", "(?i)\\bA_\\b", "\\b[^a]\\B.",
  };
  const std::string ascii_texts[] = {"",    "a",   " ",  "ab",    "a b",  "_a_", "a-b",
                                     "x\n", "-a-", "xy", "a a_a", "yxxy", "ba",  " A_ "};
  for (const char* source : with_boundaries) {
    auto compiled = compile_pattern(source);
    ASSERT_TRUE(std::holds_alternative<Pattern>(compiled)) << source;
    const Pattern& pattern = std::get<Pattern>(compiled);
    ASSERT_NE(pattern.word_boundaries, nullptr) << source;
    for (const std::string& text : ascii_texts)
      EXPECT_EQ(pattern.word_boundaries->matches(text), re2::RE2::PartialMatch(text, *pattern.re))
          << source << " on " << text;
  }
}

// RE2 refuses a count above 1000, or nested counts that multiply to more; such patterns are
// accepted while their program fits the size limit, and match exactly what they say.
TEST(Pattern, CountsAboveRe2sCap) {
  const MatchCase cases[] = {
      {"^a{1001}$", "1001 a", true},
      {"^a{1001}$", "1000 a", false},
      {"^a{1001}$", "1002 a", false},
      {"^x{1001,}$", "1000 x", false},
      {"^x{1001,}$", "1001 x", true},
      {"^x{1001,}$", "2500 x", true},
      {"^(ab){2,1500}$", "1 ab", false},
      {"^(ab){2,1500}$", "2 ab", true},
      {"^(ab){2,1500}$", "1500 ab", true},
      {"^(ab){2,1500}$", "1501 ab", false},
      {"^.{0,4096}$", "0 é", true},
      {"^.{0,4096}$", "4096 é", true},
      {"^.{0,4096}$", "4097 é", false},
      {"^a{2,1500}?$", "1 a", false},
      {"^a{2,1500}?$", "1500 a", true},
      {"^a{2,1500}?$", "1501 a", false},
      {"^a{1001}?b", "1001 a", false},
      {"^(?:a{1000}){2}$", "2000 a", true},
      {"^(?:a{1000}){2}$", "1999 a", false},
      {"^a{3}{500}$", "1500 a", true},
      {"^a{3}{500}$", "1499 a", false},
      {"^a{1001}+$", "2002 a", true},  // a repetition of a repetition nests: (a{1001})+
      {"^a{1001}+$", "2001 a", false},
      {"^\\x{61}{1001}$", "1001 a", true},
      {"(?i)^A{1001}$", "1001 a", true},
  };
  // A text "N c" stands for N times the character c.
  for (const MatchCase& c : cases) {
    const std::string shorthand = c.text;
    const std::string text =
        repeat(shorthand.substr(shorthand.find(' ') + 1), std::stoi(shorthand));
    EXPECT_EQ(matches(c.pattern, text), c.expected) << c.pattern << " on " << c.text;
  }
  EXPECT_TRUE(matches("^\\Qxa\\E{1001}$", repeat("x", 1) + repeat("a", 1001)));
  EXPECT_FALSE(matches("^\\Qxa\\E{1001}$", repeat("xa", 1001)));
  EXPECT_TRUE(matches("^\\bé{1001}\\b", repeat("é", 1001)));
}

TEST(Pattern, RejectsNestingDeeperThan250) {
  const std::string deepest = repeat("(", 250) + "a" + repeat(")", 250);
  EXPECT_EQ(reason(deepest), "(compiled)");
  EXPECT_EQ(reason(repeat("(", 249) + "[a]" + repeat(")", 249)), "(compiled)");

  const std::string too_deep = repeat("(", 251) + "a" + repeat(")", 251);
  EXPECT_EQ(reason(too_deep), "regex parse error:\n    " + too_deep + "\n    " +
                                  std::string(250, ' ') +
                                  "^\nerror: exceeds the nesting limit of 250");
  const std::string class_too_deep = repeat("(", 250) + "[a]" + repeat(")", 250);
  EXPECT_EQ(reason(class_too_deep), "regex parse error:\n    " + class_too_deep + "\n    " +
                                        std::string(250, ' ') +
                                        "^\nerror: exceeds the nesting limit of 250");
}

}  // namespace
}  // namespace quarnel
