#pragma once
// Colouring of help and usage-error text with plain ANSI SGR sequences (ECMA-48 8.3.117).

#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// What decides colouring and the status line, taken from the process by from_process() or made up
// by tests.
struct ConsoleEnvironment {
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
  bool no_color = false;            // NO_COLOR is set, to any value (even empty)
  std::optional<std::string> term;  // TERM, when set

  static ConsoleEnvironment from_process();

  // Colour only on a terminal, without NO_COLOR, and not on TERM=dumb.
  bool colour_for(bool is_terminal) const;
  // The status line of a walk and a deletion (console.hpp): when standard error is a terminal,
  // and not on TERM=dumb, which cannot move the cursor.
  bool shows_status_line() const;
};

// Wraps text in SGR sequences when enabled; returns it unchanged otherwise. Every styled part
// ends with a full reset, so styles never leak into the following plain text.
class Style {
 public:
  explicit Style(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  std::string heading(std::string_view text) const {
    return wrap("\x1b[1;4m", text);
  }  // bold, underlined
  std::string literal(std::string_view text) const { return wrap("\x1b[1m", text); }   // bold
  std::string error(std::string_view text) const { return wrap("\x1b[1;31m", text); }  // bold red
  std::string invalid(std::string_view text) const { return wrap("\x1b[33m", text); }  // yellow
  std::string valid(std::string_view text) const { return wrap("\x1b[32m", text); }    // green

 private:
  std::string wrap(std::string_view sgr, std::string_view text) const;
  bool enabled_;
};

}  // namespace quarnel
