// Debug and display forms of the SFTP client's errors.
#include <gtest/gtest.h>

#include "sftp/errors.hpp"

namespace quarnel::sftp {
namespace {

// Each factory's kind and both its printed forms.
TEST(SftpErrors, DebugAndDisplayForms) {
  // The two I/O errors take different routes. This one carries a kind name and a text of its own,
  // so its debug form is Custom with both parts and its display form is the text alone.
  const IoError eof = IoError::custom("UnexpectedEof", "the SFTP stream ended");
  // The kind and the message are not passed in but follow from the number. 32 is the broken pipe
  // errno on Linux, and the row below expects it to give BrokenPipe, "Broken pipe" and the "(os
  // error 32)" suffix.
  const IoError pipe = IoError::from_errno(32);
  // One row per error value, built by the factory under test. The buffer row passes 4294967296,
  // which is 2^32 and one more than the limit it prints, so that length has to survive in a type
  // wider than 32 bits.
  struct Case {
    Error error;
    Kind kind;
    const char* debug;
    const char* display;
  } cases[] = {
      {status_error(StatusKind::NoSuchFile, "No such file", ""), Kind::SftpError,
       "SftpError(NoSuchFile, Err Message: No such file, Language Tag: )",
       "Sftp server reported error kind NoSuchFile, msg: Err Message: No such file, Language Tag: "},
      // The debug form is printed as it is: control characters escaped. The display form is
      // printed only inside debug quoting, which escapes them itself: raw.
      {status_error(StatusKind::Unknown, "bell\a \"q\" \\", "en-US"), Kind::SftpError,
       "SftpError(Unknown, Err Message: bell\\u{7} \"q\" \\, Language Tag: en-US)",
       "Sftp server reported error kind Unknown, msg: Err Message: bell\a \"q\" \\, Language Tag: en-US"},
      {status_error(StatusKind::PermDenied, "l1\nl2\tt\x7f", "e\tn"), Kind::SftpError,
       "SftpError(PermDenied, Err Message: l1\\u{a}l2\\u{9}t\\u{7f}, Language Tag: e\\u{9}n)",
       "Sftp server reported error kind PermDenied, msg: Err Message: l1\nl2\tt\x7f, Language Tag: e\tn"},
      {io_error(eof), Kind::IOError,
       "IOError(Custom { kind: UnexpectedEof, error: \"the SFTP stream ended\" })",
       "IO Error: the SFTP stream ended."},
      {io_error(pipe), Kind::IOError,
       "IOError(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })",
       "IO Error: Broken pipe (os error 32)."},
      {format_error("Invalid packet type"), Kind::FormatError,
       "FormatError(\"Invalid packet type\")",
       "Failed to serialize/deserialize the message: Invalid packet type."},
      {invalid_response_id(7), Kind::InvalidResponseId, "InvalidResponseId { response_id: 7 }",
       "The response id 7 is invalid."},
      {handle_too_long(), Kind::HandleTooLong, "HandleTooLong",
       "Handle returned by server is longer than the limit 256 bytes specified in sftp v3"},
      {invalid_response("Unexpected status Ok"), Kind::InvalidResponse,
       "InvalidResponse(\"Unexpected status Ok\")",
       "Response from sftp server is invalid: Unexpected status Ok"},
      {unsupported_protocol(4), Kind::UnsupportedSftpProtocol,
       "UnsupportedSftpProtocol { version: 4 }",
       "Unsupported sftp protocol version 4, only version 3 is supported"},
      {hello_too_long(5000), Kind::SftpServerHelloMsgTooLong,
       "SftpServerHelloMsgTooLong { len: 5000 }",
       "Sftp server hello message of 5000 bytes is longer than the limit of 4096 bytes"},
      {buffer_too_long(4294967296), Kind::BufferTooLong, "BufferTooLong(4294967296)",
       "Buffer of 4294967296 bytes is longer than the limit of 4294967295 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.display(), c.display);
    // The kind is checked apart from the texts, because code that handles an error can branch on
    // is() without printing it. The debug text names the failing row.
    EXPECT_TRUE(c.error.is(c.kind)) << c.debug;
  }
}

// Numbers without a kind of their own must still map to something, since the server chooses them.
// 9 is the first number after the last named one here, 8, and 0xFFFFFFFF is the largest a uint32
// holds; both give Unknown.
TEST(SftpErrors, StatusCodesMapToKinds) {
  struct Case {
    std::uint32_t code;
    const char* word;
  } cases[] = {{2, "NoSuchFile"},    {3, "PermDenied"}, {4, "Failure"},         {5, "BadMessage"},
               {8, "OpUnsupported"}, {9, "Unknown"},    {0xFFFFFFFF, "Unknown"}};
  // The code passes through status_kind and then kind_word, so a row fails if either the mapping
  // or the word is wrong.
  for (const Case& c : cases) EXPECT_EQ(kind_word(status_kind(c.code)), c.word) << c.code;
}

}  // namespace
}  // namespace quarnel::sftp
