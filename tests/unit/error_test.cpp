// The printed forms of I/O errors and of the program's text errors.

#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quarnel {
namespace {

// Checks two renderings of each error value: debug(), a structured form with quoted text, and
// display(), the plain text for people. IoError values are built from an errno code or from a kind
// word plus text, then checked alone. Error values wrap either a bare message or an IoError, and
// the last test checks that the wrapped form is built from the inner one.
TEST(IoError, OsErrorsCarryTheirKindWordAndSystemText) {
  // Kinds are not one-to-one with codes: EACCES and EPERM share PermissionDenied, and EIO has no
  // word of its own here, so it reads Uncategorized.
  const std::pair<int, std::string> cases[] = {
      {ECONNREFUSED, "ConnectionRefused"},
      {ECONNRESET, "ConnectionReset"},
      {ECONNABORTED, "ConnectionAborted"},
      {ENOTCONN, "NotConnected"},
      {EADDRINUSE, "AddrInUse"},
      {EADDRNOTAVAIL, "AddrNotAvailable"},
      {EHOSTUNREACH, "HostUnreachable"},
      {ENETUNREACH, "NetworkUnreachable"},
      {ENETDOWN, "NetworkDown"},
      {ETIMEDOUT, "TimedOut"},
      {EPIPE, "BrokenPipe"},
      {EACCES, "PermissionDenied"},
      {EPERM, "PermissionDenied"},
      {ENOENT, "NotFound"},
      {EINTR, "Interrupted"},
      {EAGAIN, "WouldBlock"},
      {ENOMEM, "OutOfMemory"},
      {EINVAL, "InvalidInput"},
      {ENOSPC, "StorageFull"},
      {EIO, "Uncategorized"},
  };
  for (const auto& [code, kind] : cases) {
    const IoError error = IoError::from_errno(code);
    // Copied into a string at once, because a later strerror call may overwrite the buffer it
    // returns. Taking the text from the running system keeps the table free of platform wording.
    const std::string text = std::strerror(code);
    EXPECT_EQ(error.kind, kind) << code;
    EXPECT_EQ(error.debug(), "Os { code: " + std::to_string(code) + ", kind: " + kind +
                                 ", message: \"" + text + "\" }");
    EXPECT_EQ(error.display(), text + " (os error " + std::to_string(code) + ")");
  }
}

// Unlike the table test, this one spells the system text out, so it depends on the C library's
// wording and locale.
TEST(IoError, KnownForms) {
  const IoError refused = IoError::from_errno(ECONNREFUSED);
  EXPECT_EQ(refused.debug(), "Os { code: " + std::to_string(ECONNREFUSED) +
                                 ", kind: ConnectionRefused, message: \"Connection refused\" }");
  EXPECT_EQ(refused.display(),
            "Connection refused (os error " + std::to_string(ECONNREFUSED) + ")");

  const IoError custom = IoError::custom("InvalidInput", "could not resolve to any address");
  EXPECT_EQ(custom.debug(),
            R"(Custom { kind: InvalidInput, error: "could not resolve to any address" })");
  EXPECT_EQ(custom.display(), "could not resolve to any address");

  // The input holds real quotes and a real line feed. debug() must show them as backslash
  // sequences, while display() returns them untouched.
  const IoError quoted = IoError::custom("UnexpectedEof", "early \"eof\"\n");
  EXPECT_EQ(quoted.debug(), R"(Custom { kind: UnexpectedEof, error: "early \"eof\"\n" })");
  EXPECT_EQ(quoted.display(), "early \"eof\"\n");
}

TEST(ErrorMessage, DebugFormIsTheTextInDebugQuoting) {
  // Raw strings show the output literally: one backslash in C:\x becomes two, a tab becomes \t,
  // and single quotes stay bare.
  const std::pair<std::string, std::string> cases[] = {
      {"Incorrect username/password", R"("Incorrect username/password")"},
      {"SFTP subsystem failed to initialize", R"("SFTP subsystem failed to initialize")"},
      {R"(Error deleting file/folder: say "no" C:\x)",
       R"("Error deleting file/folder: say \"no\" C:\\x")"},
      {"tab\there 'single'", R"("tab\there 'single'")"},
  };
  for (const auto& [text, debug] : cases) {
    const Error error = Error::message(text);
    EXPECT_EQ(error.debug(), debug);
    EXPECT_EQ(error.display(), text);
    // Compares characters, not pointers, so what() may use its own storage.
    EXPECT_STREQ(error.what(), text.c_str());
    EXPECT_TRUE(error.is(Kind::Message));
  }
}

TEST(ErrorIo, DebugFormIsTheIoErrorsInParenthesesAfterIO) {
  const std::pair<IoError, std::string> cases[] = {
      {IoError::from_errno(ENOSPC), "IO(Os { code: " + std::to_string(ENOSPC) +
                                        ", kind: StorageFull, message: \"" + std::strerror(ENOSPC) +
                                        "\" })"},
      {IoError::custom("UnexpectedEof", "connection closed by the server"),
       R"(IO(Custom { kind: UnexpectedEof, error: "connection closed by the server" }))"},
  };
  for (const auto& [io, debug] : cases) {
    const Error error = Error::io(io);
    EXPECT_EQ(error.debug(), debug);
    // The IO(...) wrapper belongs to debug() alone; display() passes the inner text through
    // unchanged.
    EXPECT_EQ(error.display(), io.display());
    EXPECT_TRUE(error.is(Kind::Io));
  }
}

}  // namespace
}  // namespace quarnel
