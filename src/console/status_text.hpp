#pragma once
// The status line's text, and how it is fitted into what is left of a terminal's line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

// The columns that text takes on a terminal: two for each East Asian wide or fullwidth character
// (UAX #11), one for any other character and for each ill-formed sequence (which a terminal shows
// as one U+FFFD). Meant for text without control, combining or other zero-width characters: debug
// quoting escapes them all.
std::size_t columns_of(std::string_view text);

// A status line: parts, each shown whole or not at all, then a labelled path that gives up its
// start first.
struct StatusText {
  std::vector<std::string> parts;  // in order; a part is shown only if it fits after those before
  std::string path_label;          // shown with the path only
  std::string path;                // none when empty
};

// The text within `columns`: the parts that fit, then the path when every part fits, its start
// replaced by "..." when it does not fit whole and left out when not even its last
// kShortestPathEnd columns fit. A first part that alone does not fit is cut after its last whole
// character that does.
std::string fit(const StatusText& text, std::size_t columns);

inline constexpr std::size_t kShortestPathEnd = 10;

}  // namespace quarnel::console
