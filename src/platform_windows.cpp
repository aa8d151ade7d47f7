// Windows: only what the program needs to build and run. The wide command line, the console, and
// the Windows error numbers with their texts are still to come.

#include <cstring>

#include "platform.hpp"

namespace quarnel::platform {

// There is no SIGPIPE: a write to a closed pipe fails with an error.
void prepare_process() {}

// The C runtime's text: it knows the errno values, not yet the Win32 and Winsock codes.
std::string os_error_text(int code) {
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, code) != 0 || buffer[0] == '\0')
    return "Unknown error " + std::to_string(code);
  return buffer;
}

}  // namespace quarnel::platform
