// Algorithm negotiation (RFC 4253 section 7.1) with our lists against servers that offer other
// lists, and the KEXINIT we send.
#include "ssh/negotiate.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {
namespace {

// Runs the negotiation without a connection: a server's name lists are encoded as a KEXINIT,
// decoded again and matched against the decoded KEXINIT of a default ClientConfig. A case starts
// from the default lists here, applies a change function to them and compares a single string,
// which holds either the chosen algorithms or the debug text of the error. The defaults share an
// entry with ours in every category, so changing one list shows the effect of that list alone. The
// last test takes the encoded message apart field by field.
struct ServerLists {
  std::string kex =
      "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,"
      "ext-info-s,kex-strict-s-v00@openssh.com";
  std::string host_key = "rsa-sha2-512,ssh-ed25519";
  std::string ciphers = "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr";
  std::string macs = "umac-64-etm@openssh.com,hmac-sha2-256";
  std::string compression = "none,zlib@openssh.com";
};

// ClientConfig has one cipher, one MAC and one compression list, and the encoder writes each of
// them for both directions. A case therefore cannot offer different lists for the two directions.
KexInit server_kexinit(const ServerLists& s) {
  ClientConfig as_lists;  // the encoder only needs the lists
  as_lists.kex_algorithms = s.kex;
  as_lists.host_key_algorithms = s.host_key;
  as_lists.ciphers = s.ciphers;
  as_lists.macs = s.macs;
  as_lists.compression = s.compression;
  return decode_kexinit(encode_kexinit(as_lists));
}

// The change is a plain function pointer, so only lambdas without captures fit. The brackets
// around the MACs make an empty choice visible, and an exception other than Error escapes and
// fails the test.
std::string outcome(void (*change)(ServerLists&)) {
  ServerLists s;
  change(s);
  try {
    // Our message goes first and the server's second. Swapping them would let the server's order
    // decide.
    Algorithms a = negotiate(decode_kexinit(encode_kexinit(ClientConfig{})), server_kexinit(s));
    return a.kex + " " + a.host_key + " " + a.cipher_c2s + " " + a.cipher_s2c + " [" + a.mac_c2s +
           "] [" + a.mac_s2c + "] " + a.comp_c2s + " " + a.comp_s2c +
           (a.strict_kex ? " strict" : "");
  } catch (const Error& e) {
    return e.debug();
  }
}

TEST(NegotiateTest, FirstClientEntryTheServerOffers) {
  const std::vector<std::pair<void (*)(ServerLists&), std::string>> cases = {
      {[](ServerLists&) {},
       "curve25519-sha256@libssh.org ssh-ed25519 chacha20-poly1305@openssh.com "
       "chacha20-poly1305@openssh.com [] [] none none strict"},
      // the server's order does not matter; signal names are no methods
      {[](ServerLists& s) { s.kex = "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1"; },
       "diffie-hellman-group14-sha1 ssh-ed25519 chacha20-poly1305@openssh.com "
       "chacha20-poly1305@openssh.com [] [] none none"},
      {[](ServerLists& s) { s.ciphers = "aes128-ctr,aes192-ctr,aes256-ctr"; },
       "curve25519-sha256@libssh.org ssh-ed25519 aes256-ctr aes256-ctr [hmac-sha2-256] "
       "[hmac-sha2-256] none none strict"},
      // an AEAD cipher needs no MAC, whatever the MAC lists say
      {[](ServerLists& s) {
         s.ciphers = "aes256-gcm@openssh.com";
         s.macs = "umac-64@openssh.com";
       },
       "curve25519-sha256@libssh.org ssh-ed25519 aes256-gcm@openssh.com aes256-gcm@openssh.com "
       "[] [] none none strict"},
      {[](ServerLists& s) { s.compression = "zlib@openssh.com"; },
       "curve25519-sha256@libssh.org ssh-ed25519 chacha20-poly1305@openssh.com "
       "chacha20-poly1305@openssh.com [] [] zlib@openssh.com zlib@openssh.com strict"},
  };
  for (const auto& [change, expected] : cases) EXPECT_EQ(outcome(change), expected);
}

TEST(NegotiateTest, EachListWithoutCommonEntry) {
  const std::vector<std::pair<void (*)(ServerLists&), std::string>> cases = {
      {[](ServerLists& s) { s.kex = "ecdh-sha2-nistp256,sntrup761x25519-sha512@openssh.com"; },
       "NoCommonKexAlgo"},
      // only the signal names in common
      {[](ServerLists& s) { s.kex = "ext-info-c,kex-strict-c-v00@openssh.com"; },
       "NoCommonKexAlgo"},
      {[](ServerLists& s) { s.host_key = "rsa-sha2-512,ecdsa-sha2-nistp256"; }, "NoCommonKeyAlgo"},
      {[](ServerLists& s) { s.ciphers = "aes128-gcm@openssh.com,3des-cbc"; }, "NoCommonCipher"},
      {[](ServerLists& s) {
         // An AEAD cipher would skip the MAC lists, so the server is first narrowed to aes128-ctr
         // to make them count.
         s.ciphers = "aes128-ctr";
         s.macs = "umac-64@openssh.com,none";
       },
       "NoCommonMac"},
      {[](ServerLists& s) { s.compression = "lz4"; }, "NoCommonCompression"},
      // the first list without a common entry decides
      {[](ServerLists& s) {
         s.host_key = "ssh-rsa";
         s.ciphers = "3des-cbc";
       },
       "NoCommonKeyAlgo"},
  };
  for (const auto& [change, expected] : cases) EXPECT_EQ(outcome(change), expected);
}

TEST(NegotiateTest, OurKexInit) {
  ClientConfig config;
  wire::Bytes first = encode_kexinit(config), second = encode_kexinit(config);
  ASSERT_EQ(first[0], msg::kexinit);
  EXPECT_NE(wire::Bytes(first.begin() + 1, first.begin() + 17),
            wire::Bytes(second.begin() + 1, second.begin() + 17));  // fresh cookie
  wire::Reader r(first);
  // Skips the message number (1 byte) and the cookie (16 bytes).
  r.raw(17);
  // Wire order: ciphers, MACs and compression appear twice, client to server and then server to
  // client, followed by two empty language lists.
  const std::vector<std::string> lists = {config.kex_algorithms,
                                          config.host_key_algorithms,
                                          config.ciphers,
                                          config.ciphers,
                                          config.macs,
                                          config.macs,
                                          config.compression,
                                          config.compression,
                                          "",
                                          ""};
  for (const auto& list : lists) EXPECT_EQ(r.text(), list);
  EXPECT_FALSE(r.boolean());  // first_kex_packet_follows
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_TRUE(r.done());

  // The message ends in a boolean and a four-byte integer. Cutting three bytes leaves every list
  // whole and one byte of the integer, so the decoder has to check the tail too.
  wire::Bytes truncated(first.begin(), first.end() - 3);
  try {
    decode_kexinit(truncated);
    // Without it a decoder that accepts the short message would pass, since the catch block would
    // not run.
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), "KexInit");
  }
}

}  // namespace
}  // namespace quarnel::ssh
