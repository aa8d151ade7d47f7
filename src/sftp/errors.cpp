// Error kinds of the SFTP client and their two printed forms.
#include "sftp/errors.hpp"

#include <string>
#include <utility>

#include "base/escape.hpp"

namespace quarnel::sftp {
namespace {

std::string str(std::string_view s) { return std::string(s); }

// Debug form: the kind's word, then `rest`.
Error make(Kind kind, std::string_view rest, std::string display) {
  std::string debug(kind_word(kind));
  debug += rest;
  return Error(kind, std::move(debug), std::move(display));
}

// Debug form: the kind's word and the carried value's debug form in parentheses.
Error with_value(Kind kind, std::string_view value, std::string display) {
  std::string rest = "(";
  rest.append(value).append(")");
  return make(kind, rest, std::move(display));
}

// Kind carrying one text: debug Kind("text"), display prefix + text + suffix.
Error with_text(Kind kind, std::string_view text, std::string_view prefix,
                std::string_view suffix) {
  return with_value(kind, debug_quote(text), str(prefix) + str(text) + str(suffix));
}

}  // namespace

std::string_view kind_word(Kind kind) {
  switch (kind) {
    case Kind::UnsupportedSftpProtocol: return "UnsupportedSftpProtocol";
    case Kind::SftpServerHelloMsgTooLong: return "SftpServerHelloMsgTooLong";
    case Kind::IOError: return "IOError";
    case Kind::FormatError: return "FormatError";
    case Kind::BufferTooLong: return "BufferTooLong";
    case Kind::InvalidResponseId: return "InvalidResponseId";
    case Kind::SftpError: return "SftpError";
    case Kind::InvalidResponse: return "InvalidResponse";
    case Kind::HandleTooLong: return "HandleTooLong";
  }
  return {};
}

std::string_view kind_word(StatusKind kind) {
  switch (kind) {
    case StatusKind::NoSuchFile: return "NoSuchFile";
    case StatusKind::PermDenied: return "PermDenied";
    case StatusKind::Failure: return "Failure";
    case StatusKind::BadMessage: return "BadMessage";
    case StatusKind::OpUnsupported: return "OpUnsupported";
    case StatusKind::Unknown: break;
  }
  return "Unknown";
}

StatusKind status_kind(std::uint32_t code) {
  switch (code) {
    case 2: return StatusKind::NoSuchFile;
    case 3: return StatusKind::PermDenied;
    case 4: return StatusKind::Failure;
    case 5: return StatusKind::BadMessage;
    case 8: return StatusKind::OpUnsupported;
    default: return StatusKind::Unknown;
  }
}

Error unsupported_protocol(std::uint32_t version) {
  std::string n = std::to_string(version);
  return make(Kind::UnsupportedSftpProtocol, " { version: " + n + " }",
              "Unsupported sftp protocol version " + n + ", only version 3 is supported");
}

Error hello_too_long(std::uint32_t length) {
  std::string n = std::to_string(length);
  return make(Kind::SftpServerHelloMsgTooLong, " { len: " + n + " }",
              "Sftp server hello message of " + n +
                  " bytes is longer than the limit of 4096 bytes");
}

Error io_error(const IoError& io) {
  return with_value(Kind::IOError, io.debug(), "IO Error: " + io.display() + ".");
}

Error format_error(std::string_view text) {
  return with_text(Kind::FormatError, text, "Failed to serialize/deserialize the message: ", ".");
}

Error buffer_too_long(std::uint64_t length) {
  std::string n = std::to_string(length);
  return with_value(Kind::BufferTooLong, n,
                    "Buffer of " + n + " bytes is longer than the limit of 4294967295 bytes");
}

Error invalid_response_id(std::uint32_t id) {
  std::string n = std::to_string(id);
  return make(Kind::InvalidResponseId, " { response_id: " + n + " }",
              "The response id " + n + " is invalid.");
}

// The debug form is printed as it is, so the server's texts lose their control characters there.
// The display form is printed only inside debug quoting (the deletion error), which escapes them
// itself: escaping them here too would show each escape twice.
Error status_error(StatusKind kind, std::string_view message, std::string_view language) {
  const auto detail = [](std::string_view text, std::string_view tag) {
    return "Err Message: " + str(text) + ", Language Tag: " + str(tag);
  };
  std::string status = str(kind_word(kind));
  std::string escaped = detail(escape_controls(message), escape_controls(language));
  return with_value(Kind::SftpError, status + ", " + escaped,
                    "Sftp server reported error kind " + status +
                        ", msg: " + detail(message, language));
}

Error invalid_response(std::string_view reason) {
  return with_text(Kind::InvalidResponse, reason, "Response from sftp server is invalid: ", "");
}

Error handle_too_long() {
  return make(Kind::HandleTooLong, "",
              "Handle returned by server is longer than the limit 256 bytes specified in sftp v3");
}

}  // namespace quarnel::sftp
