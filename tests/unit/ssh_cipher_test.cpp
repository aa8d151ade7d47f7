// Packet protection per cipher and MAC: every wire byte covered, the sequence number in every MAC
// and nonce, the key sizes, and packets sealed by an independent implementation (asyncssh).
#include "ssh/packet.hpp"

#include <gtest/gtest.h>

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
using quarnel::testing::take;
using wire::Bytes;

// Every wire byte of a sealed packet is covered: a flipped bit outside the length field is a
// PacketAuth failure; inside it the length may also fail its own checks first. Either way no
// payload comes out.
TEST(PacketCipher, FlippedBitAnywhereIsRejected) {
  const Bytes payload = {94, 0, 0, 0, 2, 'd', 'a', 't', 'a', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Runs for each cipher and MAC pair, since the order of encryption and authentication differs
  // between them and so does the handling of the length field.
  for (const auto& [cipher, mac] : modes()) {
    SCOPED_TRACE(cipher + " " + mac);
    const DirectionKeys keys = keys_for(cipher, mac, "none");
    // Sealed by a temporary Link. Each reader below belongs to a new Link with the same keys, so
    // it stands at the position this packet was sealed for, and the flipped bit is the only
    // difference.
    const Bytes sealed = Link(keys).seal(payload);
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      Bytes tampered = sealed;
      // One bit per byte, moving up one place with each byte: byte 0 has bit 0 flipped, byte 7 bit
      // 7, and byte 8 bit 0 again.
      tampered[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
      // A new Link for every flip, because a reader that has failed cannot be used for the next
      // one.
      Link link(keys);
      link.reader.feed(tampered);
      // The first four bytes are the length field. A flip there can announce more bytes than were
      // fed, and the reader would then wait for the rest instead of failing. The zeros supply
      // them, with 64 extra bytes for the longest MAC tag.
      if (i < 4)
        link.reader.feed(Bytes(max_packet_length + 64, 0));  // any in-bound length completes
      // The expectation inside the lambda covers the case where next() does not throw: a payload
      // handed out for a tampered packet is reported there.
      std::string failure = failure_of([&] { EXPECT_FALSE(link.reader.next().has_value()); });
      if (i < 4)
        EXPECT_TRUE(failure == "PacketAuth" || failure == "DecryptionError")
            << "byte " << i << ": " << failure;
      else EXPECT_EQ(failure, "PacketAuth") << "byte " << i;
      // Asks again without feeding anything. The reader must repeat the same failure and not go on
      // to look for a packet in the bytes that remain.
      EXPECT_EQ(failure_of([&] { link.reader.next(); }), failure) << "a failed reader stays failed";
    }
    // The counterpart to the loop: the same bytes without a flip must open under the same keys,
    // which shows that the failures above come from the flipped bits.
    Link fresh(keys);
    fresh.reader.feed(sealed);
    EXPECT_EQ(take(fresh.reader), payload);
  }
}

// The sequence number is part of every MAC and nonce: a packet read at another position fails.
TEST(PacketCipher, SequenceNumbersAreCarriedIntoEveryMode) {
  for (const auto& [cipher, mac] : modes()) {
    SCOPED_TRACE(cipher + " " + mac);
    const DirectionKeys keys = keys_for(cipher, mac, "none");
    Link link(keys);
    // Both packets are sealed in order by one writer, so the second is bound to the next sequence
    // number. Only the second is fed, while the reader still stands at the position of the first.
    Bytes first = link.seal(Bytes{1}), second = link.seal(Bytes{2});
    link.reader.feed(second);  // first packet dropped on the way
    // As in the test above, the zeros complete a length that decodes to a larger value, so that
    // next() fails instead of waiting.
    link.reader.feed(Bytes(max_packet_length + 64, 0));
    // Where the length itself is encrypted under the position, it decodes to noise and may fail
    // its own checks first.
    const bool clear_length = cipher == "aes256-gcm@openssh.com" ||
                              mac.ends_with("-etm@openssh.com");
    // With GCM and the -etm MACs the length travels unencrypted and is read correctly at a wrong
    // position, which leaves the tag check as the one thing that can fail. In the other modes
    // either error may come first.
    const std::string failure = failure_of([&] { link.reader.next(); });
    if (clear_length) EXPECT_EQ(failure, "PacketAuth");
    else EXPECT_TRUE(failure == "PacketAuth" || failure == "DecryptionError") << failure;

    Link strict(keys);  // strict key exchange: both ends restart at zero after NEWKEYS
    // Both ends have to restart together and before anything is sealed; a reset on one side only
    // would put them at different positions, which is the failure checked above.
    strict.writer.reset_sequence();
    strict.reader.reset_sequence();
    strict.reader.feed(strict.seal(Bytes{3}));
    EXPECT_EQ(take(strict.reader), Bytes{3});
    // One packet after the restart the count is 1, so the reset went to zero and reading a packet
    // advances it by one.
    EXPECT_EQ(strict.reader.sequence(), 1u);
  }
}

// These sizes decide how much key material is derived for a direction, so a wrong one would give
// keys that the peer does not share.
TEST(PacketCipher, AlgorithmSizes) {
  struct Case {
    const char* cipher;
    std::size_t key, iv;
    bool aead;
  };
  // The chacha20-poly1305 key is two 32-byte keys, and its nonce is the sequence number, hence no
  // IV. GCM takes a 12-byte nonce. The CTR ciphers start from a full 16-byte AES block, and their
  // key is the bit count in the name divided by 8: 192 gives 24.
  const Case cases[] = {
      {"chacha20-poly1305@openssh.com", 64, 0, true},
      {"aes256-gcm@openssh.com", 32, 12, true},
      {"aes256-ctr", 32, 16, false},
      {"aes192-ctr", 24, 16, false},
      {"aes128-ctr", 16, 16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cipher_key_size(c.cipher), c.key) << c.cipher;
    EXPECT_EQ(cipher_iv_size(c.cipher), c.iv) << c.cipher;
    EXPECT_EQ(cipher_is_aead(c.cipher), c.aead) << c.cipher;
  }
  // The key is as long as the hash output: 64 bytes for SHA-512, 32 for SHA-256 and 20 for SHA-1.
  // The -etm variants change what the MAC covers, not the size of its key.
  const std::pair<const char*, std::size_t> mac_cases[] = {
      {"hmac-sha2-512-etm@openssh.com", 64},
      {"hmac-sha2-256-etm@openssh.com", 32},
      {"hmac-sha2-512", 64},
      {"hmac-sha2-256", 32},
      {"hmac-sha1-etm@openssh.com", 20},
      {"hmac-sha1", 20},
      {"", 0},
  };
  for (auto [mac, size] : mac_cases) EXPECT_EQ(mac_key_size(mac), size) << mac;
  // An unknown name must throw rather than return 0, which is a valid answer for an IV or a MAC
  // key. This failure is a message, so its text carries its own quotes, unlike the bare
  // PacketAuth.
  EXPECT_EQ(failure_of([] { cipher_key_size("aes128-cbc"); }),
            "\"unsupported cipher: aes128-cbc\"");
}

// Packets sealed by asyncssh (an independent implementation of the OpenSSH formats on
// python3-cryptography), printed by tests/unit/ssh_cipher_vectors.py: sequence numbers 3 and 4,
// the GCM invocation counter carrying from ffffffff into the next byte.
struct Vector {
  // The key, IV and MAC key are hex text that the test decodes. Here the key comes before the IV;
  // DirectionKeys takes them the other way round.
  const char *name, *cipher, *mac, *key, *iv, *mac_key;
  // Consecutive packets of one direction; the second can be opened only after the first.
  std::vector<const char*> packets;
};
// The GCM and -etm packets show their length in clear, 00000020 and then 000000d0; the others
// start with encrypted bytes. In the GCM entry the last eight IV bytes are the counter:
// 00000000ffffffff for the first packet, 0000000100000000 for the second, so a counter that wraps
// within four bytes fails on the second packet.
const Vector vectors[] = {
    {"chacha20-poly1305",
     "chacha20-poly1305@openssh.com",
     "",
     "01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ea5acb3ba",
     "",
     "",
     {"da994a2c82a6a145742e62f9786790859111969e6575a8c3ba5ae60f7bdf1cb30b63a4277656e411c34b4a7ae84f2ccc"
      "39beef41",
      "ad57085673a3c764477c4c1f5659575637bd563421c74d24a890f781548b61c467c20eeb251b5cf5f3911b57af3b20f9"
      "4dbbece7e492f438ec17d40599186a123d0678dab64ea5bbdf2631c850e0d70656380e5705a5460d4dc5e4210cc3152f"
      "e625e259d40f7160102250ce6dde866703d7ef0d53af1a97fa084e64d56011d03ee0c57aa78389160ab2ae9e884d8222"
      "339535dbba1ffde30b3e52d85ca1b546eca0c6e56987f65b986dcd3650951a8c9e199f41e47ae76822df117467e7f0b2"
      "6caadd8d759d0acc7b1ae4413b377d0f97fc18426f9bf73d56c1f39f64c551c9d1e9d74d"}},
    {"aes256-gcm",
     "aes256-gcm@openssh.com",
     "",
     "020910171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4db",
     "0a0b0c0d00000000ffffffff",
     "",
     {"00000020c3c7bef8595935f9bb15e24989b927bd1a802a3e5053b9e7cc1b24d51391907256f21f71c5f5feb22b8bd292"
      "9926b08a",
      "000000d0d2086ce3152d01cf244f1342446255f408b33ab7a0060d0877faa37b14d84066d6e85379db242d90fb1b3ea4"
      "522dc3e6978555ff7e9a275f1d835ac9c1a125a999de5ba5b47687660cf845210d4146dc3c4da3728426d4ea9cc2d87f"
      "fb3107be8c33375d99be7430c7e668fbbf4456a34ac2a94f795aa30aae98af18bc92408e9841bf08274b6c4871486591"
      "c69ac88d7988a7ae7301aa22163b61558b6b115f8a26ef1794ba39874f8e83e51ada6278311c30d8818709c97280b3ee"
      "3931cfe08cb42d4a8a3353e8b33f13b02b9381e797fa1482f4c1e565668bda2a5e51ce51"}},
    {"aes128-ctr hmac-sha2-256",
     "aes128-ctr",
     "hmac-sha2-256",
     "030a11181f262d343b424950575e656c",
     "040b121920272e353c434a51585f666d",
     "050c131a21282f363d444b525960676e757c838a91989fa6adb4bbc2c9d0d7de",
     {"eac4b061650794dc4eabbccd3c2d927ec9ffa987b60859e97bca0bfe53c7ed5b077461c77f3b9dade2309341991ec4ff"
      "6a0907e2a9a82a134ae9bd3e09c59ca9",
      "d1060602bb817d31edaaedb666c31c9a82f1a7b9995232ff38834333c8da0c00f4cb7f3cbb52e4a4f8cdeb2b0a7ab82f"
      "f14bcc302638a0ce9581963ed96f6539aeaff873ff0b74e8223a49e909770b5e21ea072f2cbcbbbd8df440c523c109cd"
      "5d16a3f350790db0b4fbfcc8e08012e7592486ca65be6cc2e18113cd3ead1ae9850a19aa7f3f6cd35ea03e3670b3f575"
      "81d1a240c21f42d3961922d2bc7a66a5537709d854c429532c1e541088585b1e1feb57f7c33445b8d69a8694d0986558"
      "047b169450a638ca5a78d8f948b2a470d658dea4c21a2d656aabab7104052915878e8886da61addceadcbd09cbee1a73"
      "5b6e22d1209b6acb12cc055ec807efa2"}},
    {"aes256-ctr hmac-sha2-512-etm",
     "aes256-ctr",
     "hmac-sha2-512-etm@openssh.com",
     "060d141b222930373e454c535a61686f767d848b9299a0a7aeb5bcc3cad1d8df",
     "070e151c232a31383f464d545b626970",
     "080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ea5acb3bac1",
     {"00000020220e07c606e3cec5779fd3b3936770d712f289eea39510d90549d048999cceeac00cfe9a7585e1d4eaa909b2"
      "a19f2b0850bb09801c636c2cc245736160fac31138c85b04ee78e8ef6950797487957946422962dda096f85e0d492e01"
      "3214a451",
      "000000d0f05aa3e48a753406f3c6aa2e33eaaddb651ca9e099578863939c0eb1b5d6ec761ae683a0f78a5ebcd010a3eb"
      "62dc308599853fe051b28af842534728ca1d0b51ac4c5f0b08d1dcdcd0bae4d91da0d04060d542215798f2de51cf16d0"
      "eb300c9e05949c1979464e75348d6e039fba05740deb9f2ae006d139d8fe6fc65aa7c1751951816a1768f8d65eab8b46"
      "fa76d24865232e86a7bd6ceadebfaac39a4364661ad8bca93cd6f0c559de4516cb5435f6b23160308c5c17f8dabd50b7"
      "dc6b7781362ff073e40f206d6ed02ff5be2ee87c7eafe21d658e5f833da9e748d32594e5eb209f2e392b09426c07f867"
      "d91465a101d525672f29ed4c5e44b58d384c3c47efee2371a04ccbac40d3e4438d4de8c5"}},
    {"aes192-ctr hmac-sha1",
     "aes192-ctr",
     "hmac-sha1",
     "0910171e252c333a41484f565d646b727980878e959ca3aa",
     "0a11181f262d343b424950575e656c73",
     "0b121920272e353c434a51585f666d747b828990",
     {"dcbd39713c5e97a2a32e18dfbf7c60c04d3a7a2ed3fadb9c73da75ab741c7a459a7cd1ac05bfc83801a49dacb88be194"
      "4d081304",
      "8d0e0b308f72471ae355784ec9112dad0dfb01e46c33fe5d165a881f90ba46e38e1d5af329fe88cc7e269914532effee"
      "644b3efcd90d7e539967192067cf2db655eba88a824bf24bb0154e20ebcec2becc1485823203db2854f2983b204614d8"
      "25548a92a47938b345e9dcf0692be406e85d5c3e21038322cce1fa2a1fc3623e6cd277ab2272afcacd1b5e53a7ba8811"
      "8488cfedbb7d1ec27e2009ce4243899849889cb038fd604d8b757abd3fb0ec80b316c5319f9bde696e60b4ea54bddfc0"
      "d51f6a0bd66bc7601557212c7e568be98b954d47413c0d9b47541259ae8ac62934d1c440c1d0f90c1750b7513798307a"
      "632b6fec"}},
    {"aes128-ctr hmac-sha1-etm",
     "aes128-ctr",
     "hmac-sha1-etm@openssh.com",
     "0c131a21282f363d444b525960676e75",
     "0d141b222930373e454c535a61686f76",
     "0e151c232a31383f464d545b626970777e858c93",
     {"000000204fa1675200463537ec879c670c46fb3c8908eaf702ca7cb3e3386b837878ff21dc7d2f0950d8380ee80b8097"
      "0c41e67a87f7ecf1",
      "000000d0735fa9747f2f48d72be9f94270a89bd34249f833d60db04565fdcc513a0a1d3e66cf3416462d30256c65acb2"
      "0e71d645ecac6714a26d3f32da3def848330b34381e9757b1343e89438d6999906e23a4ed6d05359c089b3bbd3c16b3a"
      "2dcb6f4df0bc8abede4568722cfeaf75e7ad49f6979dcb4b026a1efaaf75a85363a615c26ed7c520f8a77e1fba327f44"
      "acaacb32a6ff545f3d06ae3bbac102907b2614241e1d692baa047a68cb853685e89a9919429d40b3a57299e35dd191e3"
      "05e84cec43c8c84afab9dcdbe0438d7e908f0b3b10a38e6a39f61eeb58b833d950cd6109c31972ab"}},
};

TEST(PacketCipher, ReadsPacketsSealedByAsyncssh) {
  Bytes second_payload = {2};
  // With the leading 2 this makes 201 bytes. One padding length byte and 6 bytes of padding bring
  // it to 208, the 000000d0 in the vectors, which is 13 AES blocks, so the cipher has to carry its
  // state across blocks.
  for (int i = 0; i < 200; ++i) second_payload.push_back(static_cast<std::uint8_t>(i));
  const std::string first_text = "interop payload";
  // Five bytes here and 15 of text make 20. Where the length is not part of the padded data, one
  // padding length byte and 11 bytes of padding bring it to 32, the 00000020 that opens several
  // vectors.
  Bytes first_payload = {94, 0, 0, 0, 2};
  first_payload.insert(first_payload.end(), first_text.begin(), first_text.end());
  const Bytes payloads[] = {first_payload, second_payload};

  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    // The order is cipher, MAC, "none", IV, key, MAC key. The last three have the same type, so
    // swapping them would compile and show up only as failing packets.
    DirectionKeys keys{v.cipher, v.mac, "none", hex(v.iv), hex(v.key), hex(v.mac_key)};
    // One Link serves both packets, so that the sequence number, the CTR key stream and the GCM
    // counter run on from the first to the second. The vectors start at sequence number 3, so a
    // new Link has to start there too.
    Link link(keys);
    for (std::size_t i = 0; i < 2; ++i) {
      const Bytes packet = hex(v.packets[i]);
      link.reader.feed(packet);
      auto payload = link.reader.next();
      // Stops the test here on an incomplete packet, because the next lines dereference the
      // payload.
      ASSERT_TRUE(payload.has_value());
      EXPECT_EQ(Bytes(payload->begin(), payload->end()), payloads[i]);
      // Our writer pads the same payload to the same length.
      EXPECT_EQ(link.seal(payloads[i]).size(), packet.size());
    }
  }
}

}  // namespace
}  // namespace quarnel::ssh
