#include "console/console.hpp"

#include <cstring>
#include <string>

#include "base/error.hpp"
#include "base/platform.hpp"
#include "console/status_line.hpp"

namespace quarnel::console {

namespace {

using platform::StdStream;

// The job's thread only.
char out_buffer[1 << 16];
std::size_t out_used = 0;
int stdout_failure = 0;  // OS error number of the first failed write to standard output
StatusLine status_line;

// Whole texts only, so that a console gets no character cut in two.
void write_stdout(std::string_view text) {
  const int error = status_line.write(StdStream::Out, text);
  if (error != 0 && stdout_failure == 0) stdout_failure = error;
}

void flush_stdout() {
  if (out_used == 0) return;
  write_stdout({out_buffer, out_used});
  out_used = 0;
}

}  // namespace

void out(std::string_view text) {
  if (text.size() > sizeof out_buffer - out_used) {
    flush_stdout();
    if (text.size() >= sizeof out_buffer) return write_stdout(text);
  }
  std::memcpy(out_buffer + out_used, text.data(), text.size());
  out_used += text.size();
}

void err(std::string_view text) {
  flush_stdout();
  status_line.write(StdStream::Err, text);
}

void flush() {
  flush_stdout();
  if (stdout_failure != 0) throw Error::io(IoError::from_errno(stdout_failure));
}

void start_status_line() { status_line.start(); }

void show_status(const StatusText& text) { status_line.show(text); }

void clear_status() { status_line.erase(); }

}  // namespace quarnel::console
