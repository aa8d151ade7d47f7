// The SSH client's error kinds: the word each one shows, and which of them mean only that the
// connection was lost; and the I/O errors it makes of Asio's and the system's error codes.
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <system_error>
#include <utility>

#include "sftp/errors.hpp"
#include "ssh/errors.hpp"

namespace quarnel::ssh {
namespace {

TEST(SshErrors, EachKindShowsItsWordInBothForms) {
  const std::pair<Kind, const char*> cases[] = {
      {Kind::Version, "Version"},
      {Kind::KexInit, "KexInit"},
      {Kind::NoCommonKexAlgo, "NoCommonKexAlgo"},
      {Kind::NoCommonKeyAlgo, "NoCommonKeyAlgo"},
      {Kind::NoCommonCipher, "NoCommonCipher"},
      {Kind::NoCommonMac, "NoCommonMac"},
      {Kind::NoCommonCompression, "NoCommonCompression"},
      {Kind::UnknownAlgo, "UnknownAlgo"},
      {Kind::Kex, "Kex"},
      {Kind::WrongServerSig, "WrongServerSig"},
      {Kind::UnknownKey, "UnknownKey"},
      {Kind::PacketAuth, "PacketAuth"},
      {Kind::DecryptionError, "DecryptionError"},
      {Kind::Compress, "Compress"},
      {Kind::Decompress, "Decompress"},
      {Kind::Inconsistent, "Inconsistent"},
      {Kind::Disconnect, "Disconnect"},
      {Kind::SendError, "SendError"},
      {Kind::ChannelOpenFailure, "ChannelOpenFailure"},
  };
  for (const auto& [kind, word] : cases) {
    const Error bare = error(kind);
    EXPECT_EQ(bare.debug(), word);
    EXPECT_EQ(bare.display(), word);
    EXPECT_TRUE(bare.is(kind)) << word;
  }
  const Error valued = error(Kind::Decompress, "\"inflate failed\"");
  EXPECT_EQ(valued.debug(), "Decompress(\"inflate failed\")");
  EXPECT_EQ(valued.display(), "Decompress(\"inflate failed\")");
  EXPECT_TRUE(valued.is(Kind::Decompress));
}

// Told apart by kind and layer, not by how the printed form looks.
TEST(SshErrors, ConnectionLostOrFailed) {
  const std::pair<Error, bool> cases[] = {
      {error(Kind::Disconnect), true},
      {io_error(asio::error::connection_reset), true},
      {io_error(asio::error::eof), true},
      {error(Kind::PacketAuth), false},
      {error(Kind::DecryptionError), false},
      {error(Kind::Kex), false},
      {error(Kind::Inconsistent), false},
      {Error::message("Disconnect"), false},
      {sftp::io_error(IoError::from_errno(ECONNRESET)), false},
  };
  for (const auto& [failure, lost] : cases)
    EXPECT_EQ(is_connection_lost(failure), lost) << failure.debug();
}

// System codes keep their errno; the end of the stream and a failed lookup have texts of their own.
TEST(SshErrors, IoErrorsFromAsioAndSystemCodes) {
  const std::pair<std::error_code, const char*> cases[] = {
      {asio::error::connection_refused,
       "IO(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })"},
      {std::error_code(ECONNRESET, std::system_category()),
       "IO(Os { code: 104, kind: ConnectionReset, message: \"Connection reset by peer\" })"},
      {asio::error::eof,
       "IO(Custom { kind: UnexpectedEof, error: \"connection closed by the server\" })"},
      {asio::error::host_not_found,
       "IO(Custom { kind: Uncategorized, error: \"failed to lookup address information: Name or "
       "service not known\" })"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(io_error(code).debug(), expected);
}

}  // namespace
}  // namespace quarnel::ssh
