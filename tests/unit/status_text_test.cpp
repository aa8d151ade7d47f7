// The status line's text fitted into a terminal's columns: whole parts, a path that gives up its
// start, wide characters that take two columns and are never cut in half.

#include "console/status_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::console {
namespace {

TEST(StatusText, CountsColumns) {
  const struct {
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"Listed 2 folders", 16},
      {"gr\u00fc\u00dfe", 5},  // grüße: one column each
      {"\u65e5\u672c", 4},     // 日本: wide
      {"\uff21", 2},           // Ａ: fullwidth
      {"\U0001f600", 2},       // an emoji: wide
      {"a\xffz", 3},           // a bad byte: one U+FFFD
      {"\xe6\x97z", 2},        // a cut sequence: one U+FFFD
      {"\\u{1b}[2J", 9},       // an escaped control character is plain text
  };
  for (const auto& c : cases) EXPECT_EQ(columns_of(c.text), c.columns) << c.text;
}

TEST(StatusText, FitsPartsWholeAndShortensThePathFromItsStart) {
  // Parts of 16 and 9 columns, a label of 5, a path of 16 (日本 takes four): 46 in all.
  const StatusText walk{.parts = {"Listed 2 folders", ", 3 files"},
                        .path_label = ", in ",
                        .path = "\"/data/\u65e5\u672c/x.d\""};
  // A path of 17 columns, six of its characters wide.
  const StatusText wide{.parts = {"ab"},
                        .path_label = " ",
                        .path = "\"/\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e/x\""};
  const StatusText removal{.parts = {"Removed 3 of 10", ", 13 of 20 in all"},
                           .path_label = {},
                           .path = {}};
  const StatusText wide_first{.parts = {"\u65e5\u672c\u8a9e", "x"}, .path_label = {}, .path = {}};
  const struct {
    const char* name;
    const StatusText& text;
    std::size_t columns;
    std::string line;
  } cases[] = {
      {"all of it", walk, 80, "Listed 2 folders, 3 files, in \"/data/\u65e5\u672c/x.d\""},
      {"all of it, exactly", walk, 46, "Listed 2 folders, 3 files, in \"/data/\u65e5\u672c/x.d\""},
      {"one column short", walk, 45, "Listed 2 folders, 3 files, in ...ta/\u65e5\u672c/x.d\""},
      {"the shortest path end", walk, 43, "Listed 2 folders, 3 files, in .../\u65e5\u672c/x.d\""},
      {"no room for the path", walk, 42, "Listed 2 folders, 3 files"},
      {"the second part does not fit", walk, 24, "Listed 2 folders"},
      {"the first part is cut", walk, 10, "Listed 2 f"},
      {"no columns", walk, 0, ""},
      {"a wide character at the path's cut", wide, 19, "ab ...\u672c\u8a9e\u65e5\u672c\u8a9e/x\""},
      {"half a wide character is left out", wide, 18, "ab ...\u8a9e\u65e5\u672c\u8a9e/x\""},
      {"no path", removal, 80, "Removed 3 of 10, 13 of 20 in all"},
      {"no path, the second part does not fit", removal, 31, "Removed 3 of 10"},
      {"a wide first part cut", wide_first, 3, "\u65e5"},
      {"a wide first part cut at a whole character", wide_first, 4, "\u65e5\u672c"},
  };
  for (const auto& c : cases) {
    const std::string line = fit(c.text, c.columns);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_LE(columns_of(line), c.columns) << c.name;
  }
}

}  // namespace
}  // namespace quarnel::console
