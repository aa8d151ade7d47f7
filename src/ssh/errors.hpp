#pragma once
// Errors of the SSH client. Debug form: the kind word alone ("UnknownKey"), or the kind and the
// carried value's debug form in parentheses ("ChannelOpenFailure(ConnectFailed)"). I/O failures
// are the base layer's IO(...) errors (Error::io).

#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"

namespace quarnel::ssh {

inline Error error(std::string_view kind) { return Error(std::string(kind), std::string(kind)); }

inline Error error(std::string_view kind, std::string_view value_debug) {
  std::string form = std::string(kind) + "(" + std::string(value_debug) + ")";
  return Error(form, form);
}

// An Asio/system error code as an IO error (errno-valued codes become Os errors; end of stream
// becomes Custom { kind: UnexpectedEof, ... }).
Error io_error(const std::error_code& ec);

}  // namespace quarnel::ssh
