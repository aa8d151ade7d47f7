#pragma once
// The one error value of the program. Every layer raises an Error; main renders it once.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace quarnel {

// Kinds of error, one enumeration per layer. Callers tell errors apart by these, never by their
// printed forms. The layers above define their own (ssh/errors.hpp, sftp/errors.hpp); only their
// names are declared here, so that an Error can carry any of them.
enum class Kind : std::uint8_t {
  Message,  // a text error made by the program
  Io,       // an I/O failure
};
namespace ssh {
enum class Kind : std::uint8_t;
}
namespace sftp {
enum class Kind : std::uint8_t;
}
using AnyKind = std::variant<Kind, ssh::Kind, sftp::Kind>;

// An I/O failure: one the operating system reported (errno), or one made from a text.
struct IoError {
  enum class Source { Os, Custom };

  Source source = Source::Custom;
  int code = 0;         // errno, for Source::Os
  std::string kind;     // kind word: ConnectionRefused, UnexpectedEof, InvalidInput, ...
  std::string message;  // strerror text (Os) or the error's own text (Custom)

  static IoError from_errno(int code);
  static IoError custom(std::string kind, std::string text);

  // Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }
  // Custom { kind: InvalidInput, error: "could not resolve to any address" }
  std::string debug() const;
  // "Connection refused (os error 111)", or the custom text.
  std::string display() const;
};

// Its kind and both printed forms are fixed when the error is made; layers build them through their
// own factories (ssh/errors.hpp, sftp/errors.hpp).
class Error : public std::exception {
 public:
  Error(AnyKind kind, std::string debug, std::string display)
      : kind_(kind), debug_(std::move(debug)), display_(std::move(display)) {}

  // A text error made by the program: debug form is the text in debug quoting.
  static Error message(std::string text);
  // An I/O failure: debug form IO(<the IoError's debug form>), display form the IoError's.
  static Error io(const IoError& failure);

  // Whether this is an error of that kind, of that kind's layer.
  template <class LayerKind>
  bool is(LayerKind kind) const noexcept {
    const LayerKind* own = std::get_if<LayerKind>(&kind_);
    return own != nullptr && *own == kind;
  }

  const std::string& debug() const noexcept { return debug_; }
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  AnyKind kind_;
  std::string debug_;
  std::string display_;
};

}  // namespace quarnel
