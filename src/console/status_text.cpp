/*
 * Fits a status line into a given number of terminal columns. fit() adds the parts in order while
 * their summed widths stay within the limit, then spends what is left on the labelled path.
 * Measuring and cutting share char_columns(), so they agree on every width, and a cut falls only
 * between decoded characters.
 */
#include "console/status_text.hpp"

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace quarnel::console {
namespace {

constexpr std::string_view kEllipsis = "...";

std::size_t char_columns(const Utf8Char& c) {
  return c.valid && unicode::contains(unicode::Set::Wide, c.code_point) ? 2 : 1;
}

// The longest start of text within `columns`.
std::string_view start_within(std::string_view text, std::size_t columns) {
  std::size_t used = 0, at = 0;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8(text, at);
    used += char_columns(c);
    // at has not moved yet, so a wide character that would cross the limit is left out whole: with
    // one column left, a two-column character ends the loop.
    if (used > columns) break;
    at += c.size;
  }
  return text.substr(0, at);
}

// The longest end of text within `columns`. UTF-8 is decoded forwards: characters are dropped
// from the start until the rest fits.
std::string_view end_within(std::string_view text, std::size_t columns) {
  // The result can be one column short: from 11 columns with a limit of 10, dropping a leading
  // wide character leaves 9.
  std::size_t rest = columns_of(text), at = 0;
  while (rest > columns) {
    const Utf8Char c = decode_utf8(text, at);
    rest -= char_columns(c);
    at += c.size;
  }
  return text.substr(at);
}

}  // namespace

std::size_t columns_of(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    columns += char_columns(c);
    at += c.size;
  }
  return columns;
}

std::string fit(const StatusText& text, std::size_t columns) {
  std::string line;
  std::size_t used = 0;
  for (const std::string& part : text.parts) {
    const std::size_t width = columns_of(part);
    // The first part that does not fit ends the line: later parts and the path are dropped even if
    // they are short enough.
    if (used + width > columns)
      return line.empty() ? std::string(start_within(part, columns)) : line;
    line += part;
    used += width;
  }
  if (text.path.empty()) return line;
  const std::size_t label = columns_of(text.path_label);
  if (used + label + columns_of(text.path) <= columns) return line + text.path_label + text.path;
  // This also keeps the subtraction below from wrapping. With 40 columns, 20 used and a label of
  // 6, 20 + 6 + 3 + 10 = 39 passes and the path's end gets 11.
  if (used + label + kEllipsis.size() + kShortestPathEnd > columns) return line;
  line += text.path_label;
  line += kEllipsis;
  line += end_within(text.path, columns - used - label - kEllipsis.size());
  return line;
}

}  // namespace quarnel::console
