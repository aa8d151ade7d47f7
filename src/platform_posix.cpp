#include <csignal>
#include <cstring>

#include "platform.hpp"

namespace quarnel::platform {
namespace {

// strerror_r comes in two flavours (XSI returns int, GNU returns the text); accept either.
[[maybe_unused]] const char* strerror_text(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

void prepare_process() {
  // A write to a closed output pipe fails like any other write and is reported as the job's error
  // (console.hpp): it must not kill a run half-way through its removals. (Socket writes never
  // raise the signal: Asio sends with MSG_NOSIGNAL.)
  std::signal(SIGPIPE, SIG_IGN);
}

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace quarnel::platform
