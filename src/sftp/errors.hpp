#pragma once
// Errors of the SFTP client. Debug forms: the kind word alone ("HandleTooLong"), the kind and the
// carried value in parentheses ("FormatError(\"Invalid packet type\")"), or the kind and named
// fields in braces ("InvalidResponseId { response_id: 7 }"). Text that came from the server
// reaches the debug form with its control characters escaped, never raw; display forms carry it as
// received, for they are printed only inside debug quoting.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace quarnel::sftp {

enum class Kind : std::uint8_t {
  UnsupportedSftpProtocol,
  SftpServerHelloMsgTooLong,
  IOError,  // the stream below failed
  FormatError,
  BufferTooLong,
  InvalidResponseId,
  SftpError,  // the server answered with an error status
  InvalidResponse,
  HandleTooLong,
};

// Error statuses of an SSH_FXP_STATUS reply (draft-ietf-secsh-filexfer-02, section 7).
enum class StatusKind { NoSuchFile, PermDenied, Failure, BadMessage, OpUnsupported, Unknown };

// The kind's word, which the debug form shows.
std::string_view kind_word(Kind kind);
// The status's word, which both printed forms show.
std::string_view kind_word(StatusKind kind);

// Kind of a status code that is neither success, end of file nor a local-only pseudo error.
StatusKind status_kind(std::uint32_t code);

Error unsupported_protocol(std::uint32_t version);
Error hello_too_long(std::uint32_t length);
Error io_error(const IoError& io);
Error format_error(std::string_view text);
Error buffer_too_long(std::uint64_t length);
Error invalid_response_id(std::uint32_t id);
// The server answered with an error status; message and language tag as it sent them.
Error status_error(StatusKind kind, std::string_view message, std::string_view language);
Error invalid_response(std::string_view reason);
Error handle_too_long();

}  // namespace quarnel::sftp
