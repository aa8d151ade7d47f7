#include "console/status_line.hpp"

#include <atomic>

namespace quarnel::console {
namespace {

using platform::StdStream;

// Where a terminal does not tell its width.
constexpr std::size_t kDefaultColumns = 80;

// Whether a line may be on the terminal, for the interrupt handler: set before the line is
// written, cleared after it is erased.
std::atomic<bool> drawn{false};

void erase_on_interrupt() {
  if (drawn.load()) platform::clear_to_line_end(StdStream::Err);
}

}  // namespace

void StatusLine::start() {
  started_ = true;
  platform::call_on_interrupt(erase_on_interrupt);
}

void StatusLine::show(const StatusText& text) {
  if (!started_) return;
  std::size_t columns = platform::terminal_columns(StdStream::Err);
  if (columns == 0) columns = kDefaultColumns;
  // A line that filled the last column holds the cursor there until its next character wraps it:
  // nothing fits after it.
  const std::size_t at = column_ % columns;
  const std::string_view separator = column_ > 0 ? " " : "";
  std::string line;
  if ((column_ == 0 || at > 0) && columns > at + separator.size() + 1) {
    const std::string fitted = fit(text, columns - at - separator.size() - 1);
    if (!fitted.empty()) line.append(separator).append(fitted);
  }
  if (line == shown_) return;
  if (line.empty()) return erase();
  drawn = true;
  platform::draw_at_cursor(StdStream::Err, line, columns_of(line));
  shown_ = std::move(line);
}

void StatusLine::erase() {
  if (shown_.empty()) return;
  platform::clear_to_line_end(StdStream::Err);
  shown_.clear();
  drawn = false;
}

int StatusLine::write(StdStream stream, std::string_view text) {
  erase();
  const int error = platform::write_all(stream, text);
  if (!started_) return error;
  const std::size_t line_feed = text.rfind('\n');
  if (line_feed == std::string_view::npos) {
    column_ += columns_of(text);
  } else {
    column_ = columns_of(text.substr(line_feed + 1));
  }
  return error;
}

}  // namespace quarnel::console
