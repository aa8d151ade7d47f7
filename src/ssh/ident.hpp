#pragma once
// The identification exchange of RFC 4253 section 4.2, sans I/O: bytes in, the server's
// identification out. Lines end at CR LF or a lone LF; a line of at least 8 bytes starting
// "SSH-2.0-" is the identification, every other line is skipped. Every buffer is bounded, and a
// NUL byte in any line, the identification included, ends the exchange.

#include <cstddef>
#include <optional>
#include <string>

#include "wire/codec.hpp"

namespace quarnel::ssh {

class IdentReader {
 public:
  static constexpr std::size_t max_line = 8192;  // one line, terminator included
  static constexpr std::size_t max_skipped_lines = 1024;
  static constexpr std::size_t max_skipped_bytes = 65536;

  // Consumes bytes up to and including the identification line and returns how many were
  // used; bytes after it belong to the packet protocol. Throws a Version error when a bound is
  // passed or a line holds a NUL byte.
  std::size_t feed(wire::ByteView bytes);
  // The server's identification, without its line end, once seen.
  const std::optional<std::string>& identification() const { return ident_; }

 private:
  std::string line_;
  std::size_t skipped_lines_ = 0;
  std::size_t skipped_bytes_ = 0;
  std::optional<std::string> ident_;
};

}  // namespace quarnel::ssh
