// Compression of packet payloads: zlib at once, zlib@openssh.com only after the login, and a
// bounded, checked inflation.
#include "ssh/packet.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/packet_link.hpp"

namespace quarnel::ssh {
namespace {

using quarnel::testing::failure_of;
using quarnel::testing::keys_for;
using quarnel::testing::Link;
using quarnel::testing::take;
using wire::Bytes;

std::string kind_of(const std::string& debug) { return debug.substr(0, debug.find('(')); }

TEST(PacketCompression, DelayedCompressionStartsOnlyWhenEnabled) {
  const Bytes zeros(10000, 0);
  struct Case {
    const char* compression;
    bool compressed_before, compressed_after;
  };
  const Case cases[] = {{"none", false, false},
                        {"zlib", true, true},
                        {"zlib@openssh.com", false, true}};
  for (const Case& c : cases) {
    Link link(keys_for("aes256-ctr", "hmac-sha2-256", c.compression));
    Bytes before = link.seal(zeros);
    link.writer.enable_delayed_compression();
    Bytes after = link.seal(zeros);
    EXPECT_EQ(before.size() < zeros.size(), c.compressed_before) << c.compression;
    EXPECT_EQ(after.size() < zeros.size(), c.compressed_after) << c.compression;
    link.reader.feed(before);
    EXPECT_EQ(take(link.reader), zeros);
    link.reader.enable_delayed_compression();
    link.reader.feed(after);
    EXPECT_EQ(take(link.reader), zeros);
  }
}

TEST(PacketCompression, DecompressionIsBoundedAndChecked) {
  // 300 KiB of zeros compresses to a small packet but inflates past the bound.
  Link bomb(keys_for("aes256-gcm@openssh.com", "", "zlib"));
  bomb.reader.feed(bomb.seal(Bytes(300 * 1024, 0)));
  EXPECT_EQ(kind_of(failure_of([&] { bomb.reader.next(); })), "Decompress");

  // A payload that is not a deflate stream.
  PacketWriter plain_writer;
  PacketReader zlib_reader;
  plain_writer.set_keys(keys_for("aes128-ctr", "hmac-sha1", "none"));
  zlib_reader.set_keys(keys_for("aes128-ctr", "hmac-sha1", "zlib"));
  Bytes wire;
  plain_writer.write(Bytes(64, 0xff), wire);
  zlib_reader.feed(wire);
  EXPECT_EQ(kind_of(failure_of([&] { zlib_reader.next(); })), "Decompress");
}

}  // namespace
}  // namespace quarnel::ssh
