// The SSH client's error kinds: the word each one shows, and which of them mean only that the
// connection was lost.
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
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

}  // namespace
}  // namespace quarnel::ssh
