// Error kinds of the SFTP client and their two printed forms.
#include "sftp/errors.hpp"

#include <string>

#include "escape.hpp"

namespace quarnel::sftp {
namespace {

std::string str(std::string_view s) { return std::string(s); }

// Kind carrying one text: debug Kind("text"), display prefix + text + suffix.
Error with_text(std::string_view kind, std::string_view text, std::string_view prefix,
                std::string_view suffix) {
  return Error(str(kind) + "(" + debug_quote(text) + ")", str(prefix) + str(text) + str(suffix));
}

}  // namespace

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
  return Error("UnsupportedSftpProtocol { version: " + n + " }",
               "Unsupported sftp protocol version " + n + ", only version 3 is supported");
}

Error hello_too_long(std::uint32_t length) {
  std::string n = std::to_string(length);
  return Error("SftpServerHelloMsgTooLong { len: " + n + " }",
               "Sftp server hello message of " + n + " bytes is longer than the limit of 4096 bytes");
}

Error io_error(const IoError& io) {
  return Error("IOError(" + io.debug() + ")", "IO Error: " + io.display() + ".");
}

Error format_error(std::string_view text) {
  return with_text("FormatError", text, "Failed to serialize/deserialize the message: ", ".");
}

Error buffer_too_long(std::uint64_t length) {
  std::string n = std::to_string(length);
  return Error("BufferTooLong(" + n + ")",
               "Buffer of " + n + " bytes is longer than the limit of 4294967295 bytes");
}

Error invalid_response_id(std::uint32_t id) {
  std::string n = std::to_string(id);
  return Error("InvalidResponseId { response_id: " + n + " }", "The response id " + n + " is invalid.");
}

// The debug form is printed as it is, so the server's texts lose their control characters there.
// The display form is printed only inside debug quoting (the deletion error), which escapes them
// itself: escaping them here too would show each escape twice.
Error status_error(StatusKind kind, std::string_view message, std::string_view language) {
  const auto detail = [](std::string_view text, std::string_view tag) {
    return "Err Message: " + str(text) + ", Language Tag: " + str(tag);
  };
  std::string word = str(kind_word(kind));
  std::string escaped = detail(escape_controls(message), escape_controls(language));
  return Error("SftpError(" + word + ", " + escaped + ")",
               "Sftp server reported error kind " + word + ", msg: " + detail(message, language));
}

Error invalid_response(std::string_view reason) {
  return with_text("InvalidResponse", reason, "Response from sftp server is invalid: ", "");
}

Error handle_too_long() {
  return Error("HandleTooLong",
               "Handle returned by server is longer than the limit 256 bytes specified in sftp v3");
}

}  // namespace quarnel::sftp
