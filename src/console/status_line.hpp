#pragma once
// The transient status line on a terminal's standard error. console.cpp owns the one instance and
// erases the line before anything else is written to either stream, so that the terminal ends up
// showing exactly the lines that a run without it shows; no pipe or file ever gets any of it.
//
// The line is drawn where the cursor stands, and the cursor is moved back to where the line
// starts (platform::draw_at_cursor). Erasing is then clearing the line from the cursor on, whatever
// was drawn and however long ago, which an interrupt handler can do too. It also keeps the
// terminal's own echo of Ctrl+C ("^C"), which lands where the line starts: only the rest is erased.
//
// Standard output may reach the same terminal, directly or through a program such as tee, and
// leaves the "Deleting ..." line open while its batch runs: the status line is drawn after what
// the last line feed of either stream left on the cursor's line, and one column before the
// terminal's margin, so that it never wraps.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "console/status_text.hpp"

namespace quarnel::console {

class StatusLine {
 public:
  // Draws from now on, and erases the line when Ctrl+C ends the process. For a terminal on
  // standard error only.
  void start();
  // Draws text in place of what is shown, fitted into the rest of the cursor's line; nothing
  // is written when that is what is shown already.
  void show(const StatusText& text);
  void erase();
  // Every other write to the two streams: erases the line, writes text and keeps count of the
  // cursor's column. Returns what platform::write_all returns.
  int write(platform::StdStream stream, std::string_view text);

 private:
  bool started_ = false;
  std::size_t column_ = 0;  // what both streams wrote since the last line feed, in columns
  std::string shown_;       // on the terminal now; empty when nothing is
};

}  // namespace quarnel::console
