// The binary packet protocol's framing: round trips of every cipher x MAC x compression across a
// re-key, hostile lengths, malformed plaintext packets and the padding rules.
#include "ssh/packet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/packet_link.hpp"

namespace quarnel::ssh {
namespace {

using quarnel::testing::failure_of;
using quarnel::testing::hex;
using quarnel::testing::keys_for;
using quarnel::testing::Link;
using quarnel::testing::modes;
using wire::Bytes;
using wire::ByteView;

// Puts payloads through a PacketWriter and a PacketReader and checks what comes out, from whole
// sessions down to single length fields. The round trip first writes all packets into one buffer
// and then feeds it to the reader in uneven chunks, so new keys and delayed compression must take
// effect on both sides after the same number of packets. The other tests damage the length of a
// sealed packet, feed hand-written plaintext, or work out the padding from the size of the output.
Bytes payload_of_size(std::size_t n, std::mt19937& rng) {
  Bytes out(n);
  // Half text-like (compressible), half random.
  for (std::size_t i = 0; i < n; ++i)
    out[i] = i < n / 2 ? static_cast<std::uint8_t>("packet "[i % 7])
                       : static_cast<std::uint8_t>(rng());
  // An empty payload has no first byte to set, hence the test for zero.
  if (n > 0) out[0] = 94;
  return out;
}

TEST(Packet, RoundTripEveryCipherMacAndCompressionAcrossARekey) {
  // The small sizes lie on both sides of 16 and 32, where the padding wraps round to the next
  // block.
  const std::size_t sizes[] = {0,  1,  2,  3,   11,   12,    15,    16,   17,
                               31, 32, 33, 255, 4095, 32768, 35000, 70000};
  // From less than a length field to far more than a packet: the reader must keep partial packets
  // between feeds and return several from one feed.
  const std::size_t chunks[] = {1, 7, 100, 5000, 65536};
  std::mt19937 rng(7);
  for (const auto& [cipher, mac] : modes()) {
    for (const std::string compression : {"none", "zlib", "zlib@openssh.com"}) {
      SCOPED_TRACE(cipher + " " + mac + " " + compression);
      Link link(keys_for(cipher, mac, compression));
      const DirectionKeys rekeyed = keys_for(cipher, mac, compression, 50);
      // 17 sizes give 8, so packets 0 to 7 use the first keys and 8 to 16 the second.
      const std::size_t rekey_after = std::size(sizes) / 2;
      const std::size_t delayed_on = 2;  // authentication succeeds after this many packets

      std::vector<Bytes> sent;
      Bytes wire;
      for (std::size_t i = 0; i < std::size(sizes); ++i) {
        // Called before the packet with index 2 is written, when two have been sent. The reader
        // makes the same call once it has received two.
        if (i == delayed_on) link.writer.enable_delayed_compression();
        if (i == rekey_after) link.writer.set_keys(rekeyed);
        sent.push_back(payload_of_size(sizes[i], rng));
        link.writer.write(sent.back(), wire);
      }

      std::vector<Bytes> received;
      std::uint64_t bytes_first_keys = 0;
      for (std::size_t at = 0, k = 0; at < wire.size(); ++k) {
        std::size_t n = std::min(chunks[k % std::size(chunks)], wire.size() - at);
        link.reader.feed(ByteView(wire).subspan(at, n));
        at += n;
        // The switches happen inside this loop, before the next call of next(), because bytes
        // already fed may belong to packets sealed with the new keys.
        while (auto payload = link.reader.next()) {
          received.emplace_back(payload->begin(), payload->end());
          if (received.size() == delayed_on) link.reader.enable_delayed_compression();
          if (received.size() == rekey_after) {
            // Must be read before set_keys(), which starts the count again.
            bytes_first_keys = link.reader.bytes_since_keys();
            link.reader.set_keys(rekeyed);
          }
        }
      }
      ASSERT_EQ(received.size(), sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(received[i], sent[i]) << "packet " << i;
      // The link starts at 3 and 17 packets follow, so 20 is expected: a re-key does not reset the
      // sequence number.
      EXPECT_EQ(link.reader.sequence(), 3 + std::size(sizes));
      EXPECT_EQ(link.writer.sequence(), link.reader.sequence());
      EXPECT_EQ(link.writer.bytes_since_keys(), link.reader.bytes_since_keys());
      EXPECT_EQ(bytes_first_keys + link.reader.bytes_since_keys(), wire.size());
    }
  }
}

// Lengths are judged as soon as they are known: a huge one fails at once instead of waiting for
// (and buffering) the bytes it announces.
TEST(Packet, HostileLengthFailsBeforeBuffering) {
  for (const auto& [cipher, mac] : modes()) {
    SCOPED_TRACE(cipher + " " + mac);
    Link link(keys_for(cipher, mac, "none"));
    Bytes sealed = link.seal(Bytes{94, 1, 2, 3});
    sealed[0] ^=
        0x80;  // every mode's length decodes to at least 2^31 (CTR and ChaCha are malleable)
    // Sixteen bytes are enough to learn the length in every mode but do not complete the packet,
    // so the error cannot come from a failed MAC.
    link.reader.feed(ByteView(sealed).first(16));
    EXPECT_EQ(failure_of([&] { link.reader.next(); }), "DecryptionError");
  }
}

// Plaintext packets (before the first NEWKEYS) with bad framing.
TEST(Packet, MalformedPlaintextFramingIsADecryptionError) {
  struct Case {
    const char* name;
    const char* wire;
    const char* outcome;  // "DecryptionError", "more" (waits for bytes) or "payload:" and its hex
  };
  // The well formed case has length 12: one byte for the padding length, one of payload and ten of
  // padding. With the length field that makes 16, a multiple of 8. The bound is 0x3fffc; 0x40004
  // is just as well aligned, so only the bound can reject it. For 2^32-4, adding the four bytes of
  // the length field in 32 bits would wrap to 0 and look aligned.
  const Case cases[] = {
      {"well formed", "0000000c0a5e0000000000000000000000", "payload:5e"},
      {"empty payload", "0000000c0b000000000000000000000000", "payload:"},
      {"padding under 4", "0000000c035e0000000000000000000000", "DecryptionError"},
      {"padding beyond the packet", "0000000c0c5e0000000000000000000000", "DecryptionError"},
      {"length not block aligned", "0000000d0a5e000000000000000000000000", "DecryptionError"},
      {"length too short", "00000004035e0000", "DecryptionError"},
      {"length at the bound waits", "0003fffc04", "more"},
      {"length past the bound", "0004000404", "DecryptionError"},
      {"length 2^32-4", "fffffffc04", "DecryptionError"},
  };
  for (const Case& c : cases) {
    PacketReader reader;
    reader.feed(hex(c.wire));
    std::string outcome;
    std::string failure = failure_of([&] {
      auto payload = reader.next();
      if (!payload) {
        outcome = "more";
        return;
      }
      outcome = "payload:";
      for (std::uint8_t b : *payload)
        outcome += "0123456789abcdef"[b >> 4], outcome += "0123456789abcdef"[b & 15];
    });
    EXPECT_EQ(failure == "none" ? outcome : failure, c.outcome) << c.name;
  }
}

TEST(Packet, PaddingFollowsTheBlockRules) {
  struct Case {
    std::string cipher, mac;
    std::size_t block;
    bool length_outside;
  };
  const Case cases[] = {
      {"none", "", 8, false},
      {"aes128-ctr", "hmac-sha2-256", 16, false},
      {"aes128-ctr", "hmac-sha2-256-etm@openssh.com", 16, true},
      {"aes256-gcm@openssh.com", "", 16, true},
      {"chacha20-poly1305@openssh.com", "", 8, true},
  };
  for (const Case& c : cases) {
    PacketWriter writer;
    if (c.cipher != "none") writer.set_keys(keys_for(c.cipher, c.mac, "none"));
    // The AEAD modes, which have no MAC name here, add a 16-byte tag, and hmac-sha2-256 adds 32
    // bytes.
    std::size_t tag = c.cipher == "none" ? 0 : c.mac.empty() ? 16 : 32;
    for (std::size_t n = 0; n < 40; ++n) {
      Bytes wire;
      writer.write(Bytes(n, 1), wire);
      std::size_t packet_length = wire.size() - 4 - tag;
      std::size_t padding = packet_length - 1 - n;
      // With the length outside, the four length bytes do not count towards the block multiple.
      std::size_t aligned = packet_length + (c.length_outside ? 0 : 4);
      EXPECT_EQ(aligned % c.block, 0u) << c.cipher << " " << c.mac << " payload " << n;
      EXPECT_GE(padding, 4u);
      // Padding is the smallest amount that fits and is at least 4. For an empty plaintext
      // payload, 4 + 1 + 3 would reach 8, but 3 is too little, so it becomes 11 and the packet 16
      // bytes.
      EXPECT_LT(padding, 4 + c.block);
    }
  }
}

}  // namespace
}  // namespace quarnel::ssh
