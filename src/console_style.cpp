/*
 * Takes a snapshot of the process's terminals and environment, decides from it whether a stream
 * gets colour, and puts escape sequences around text when styling is enabled.
 */
#include "console_style.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#define QUARNEL_ISATTY _isatty
#else
#include <unistd.h>
#define QUARNEL_ISATTY isatty
#endif

namespace quarnel {

ConsoleEnvironment ConsoleEnvironment::from_process() {
  ConsoleEnvironment env;
  // 1 and 2 are the descriptors of standard output and standard error. The result is compared with
  // 0 because _isatty promises only a nonzero value for a match.
  env.stdout_is_terminal = QUARNEL_ISATTY(1) != 0;
  env.stderr_is_terminal = QUARNEL_ISATTY(2) != 0;
  env.no_color = std::getenv("NO_COLOR") != nullptr;
  if (const char* term = std::getenv("TERM")) env.term = term;
  return env;
}

bool ConsoleEnvironment::colour_for(bool is_terminal) const {
  return is_terminal && !no_color && term != "dumb";
}

std::string Style::wrap(std::string_view sgr, std::string_view text) const {
  if (!enabled_) return std::string(text);
  std::string out;
  out.reserve(sgr.size() + text.size() + 4);
  out.append(sgr).append(text).append("\x1b[0m");
  return out;
}

}  // namespace quarnel
