#pragma once
// Console output of the job. Standard output is fully buffered, so a long list of matches costs few
// writes; it is flushed before anything goes to standard error (lines stay in order), before the
// job waits on the network, and at the job's end.
//
// A lost result must not pass for a delivered one: the first failed write to standard output is
// kept, and every flush() from then on throws it, so the job ends there with that I/O error. The
// failure costs nothing to notice: it is the result of writes that happen anyway. Failed writes to
// standard error are ignored: there is nobody left to tell.

#include <string_view>

#include "console/status_text.hpp"

namespace quarnel::console {

void out(std::string_view text);
// Flushes standard output first; a failure there is kept for the next flush(), never thrown here,
// so that warnings and the error report always get out.
void err(std::string_view text);
// Throws the I/O error of the first failed write to standard output, as IO(Os { ... }).
void flush();

// The status line (status_line.hpp): started once, and only when standard error is a terminal
// that shows it (ConsoleEnvironment::shows_status_line()); until then the other two do nothing.
// out() and err() erase it before they write.
void start_status_line();
void show_status(const StatusText& text);
void clear_status();

}  // namespace quarnel::console
