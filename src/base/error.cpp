// The one error value of the program, and the I/O errors it carries.

#include "base/error.hpp"

#include "base/escape.hpp"
#include "base/platform.hpp"

namespace quarnel {

// Turns failures into the two finished strings an Error carries, debug and display. The IoError
// factories fill its fields, with the platform layer supplying kind word and text for an errno;
// debug() and display() then branch on the source. Error::io stores both results, so later changes
// to the IoError do not reach the Error.
IoError IoError::from_errno(int code) {
  IoError error;
  error.source = Source::Os;
  error.code = code;
  error.kind = platform::os_error_kind(code);
  error.message = platform::os_error_text(code);
  return error;
}

IoError IoError::custom(std::string kind, std::string text) {
  IoError error;
  error.source = Source::Custom;
  error.kind = std::move(kind);
  error.message = std::move(text);
  return error;
}

std::string IoError::debug() const {
  if (source == Source::Os) {
    return "Os { code: " + std::to_string(code) + ", kind: " + kind +
           ", message: " + debug_quote(message) + " }";
  }
  return "Custom { kind: " + kind + ", error: " + debug_quote(message) + " }";
}

std::string IoError::display() const {
  if (source == Source::Os) return message + " (os error " + std::to_string(code) + ")";
  return message;
}

Error Error::message(std::string text) {
  // Quoted in its own statement because `text` is moved from below; within one argument list the
  // move could come first.
  std::string debug = debug_quote(text);
  return Error(Kind::Message, std::move(debug), std::move(text));
}

Error Error::io(const IoError& failure) {
  return Error(Kind::Io, "IO(" + failure.debug() + ")", failure.display());
}

}  // namespace quarnel
