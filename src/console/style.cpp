/*
 * Gathers the terminal state and environment variables into one struct, from which the colour and
 * status line decisions are then computed without asking the process again. Style::wrap() works
 * apart from it, on the flag given to its constructor.
 */
#include "console/style.hpp"

#include <cstdlib>

#include "base/platform.hpp"

namespace quarnel {

ConsoleEnvironment ConsoleEnvironment::from_process() {
  ConsoleEnvironment env;
  env.stdout_is_terminal = platform::is_terminal(platform::StdStream::Out);
  env.stderr_is_terminal = platform::is_terminal(platform::StdStream::Err);
  env.no_color = std::getenv("NO_COLOR") != nullptr;
  // An unset TERM leaves term empty, which compares unequal to "dumb" and so does not prevent
  // colour.
  if (const char* term = std::getenv("TERM")) env.term = term;
  return env;
}

bool ConsoleEnvironment::colour_for(bool is_terminal) const {
  return is_terminal && !no_color && term != "dumb";
}

bool ConsoleEnvironment::shows_status_line() const { return stderr_is_terminal && term != "dumb"; }

std::string Style::wrap(std::string_view sgr, std::string_view text) const {
  if (!enabled_) return std::string(text);
  std::string out;
  // The 4 is the length of the reset sequence: ESC, '[', '0' and 'm'.
  out.reserve(sgr.size() + text.size() + 4);
  out.append(sgr).append(text).append("\x1b[0m");
  return out;
}

}  // namespace quarnel
