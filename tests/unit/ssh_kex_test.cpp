// Key exchange: the exchange hash, the host-key signature check and key derivation against a
// vector computed independently (ssh_kex_vectors.py), and replies that must be refused.
#include "ssh/kex.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

#include "base/error.hpp"

namespace quarnel::ssh {
namespace {

using wire::Bytes;
using wire::ByteView;

using quarnel::testing::hex;

// From ssh_kex_vectors.py.
const char* kReply =
    "1f000000330000000b7373682d656432353531390000002003a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b80000002065666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f8081828384000000530000000b7373682d6564323535313900000040533d79a39a2ffec5dbcfb4f28dabc4259aa66de45d43d74fec20b1c486851a1f07805b10e52a3a0420b69e9e6b4955652ebd6277f17273a6fc6af05487970003";
// The 32 bytes that follow the "ssh-ed25519" name and the length 00000020 in kReply: the bare key
// without its wrapping.
const char* kHostKey = "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";
const char* kExchangeHash = "70348a0abaaadf276a6b7d245bd86f394dcf2d5df9299f5f34b01ebece6750be";
// The length follows the cipher: 16 bytes here for aes256-ctr, 12 below for aes256-gcm.
const char* kIvC2S = "d11015eda9752e4285f992e1d0413bf4";
const char* kIvS2C = "384f05cf40f1b9c95366a29b";
const char* kKeyC2S = "f4e9d6057be6dc61d3b3968ef2374fdb338958b1d18c70a642e8855f18d8834a";
const char* kKeyS2C = "466bcdc44a954dfaa8f9c8bad23cd2279782ba87354b10447053491d083e5c3b";
// The 64 bytes for hmac-sha2-512 are twice one SHA-256 output, so this value also checks that
// derivation goes on past the first hash block.
const char* kMacKeyC2S =
    "7af6225a000b03dc039b673d09b07e718bac1eea7825d9f5f7cf76d8055038078c5decdbd33805f1fb48dcdf4ab247e430b32e474e39dea6f1bf0e9266a8d570";

Bytes range(int from, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
  return out;
}

// An ECDH-shaped method with fixed values: Q_C = 1..32, Q_S as sent, K = 00 85 00 01 .. 1d.
class FixedMethod final : public KexMethod {
 public:
  crypto::HashAlg hash() const override { return crypto::HashAlg::Sha256; }
  void write_public(wire::Writer& w) const override { w.string(ByteView(range(1, 32))); }
  // The value read has to go into h as well, or the exchange hash would not cover it and a changed
  // public value would go unnoticed. K is the same whatever the server sent.
  crypto::SecretBytes read_server_public(wire::Reader& r, wire::Writer& h) override {
    auto q = r.string();
    h.string(q);
    // K has 32 bytes: these two, then 0 to 29. 0x85 has its top bit set, so as an SSH mpint K
    // needs the zero byte in front to stay positive.
    Bytes k = {0x00, 0x85};
    auto rest = range(0, 30);
    k.insert(k.end(), rest.begin(), rest.end());
    return k;
  }
};

struct Inputs {
  std::string v_c = "SSH-2.0-quarnel_0.1.0";
  std::string v_s = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3";
  // The literal is split because a hex escape takes in the hex digits that follow it: in
  // "\x14client" the c would become part of the number.
  std::string i_c =
      "\x14"
      "client kexinit payload";
  std::string i_s =
      "\x14"
      "server kexinit payload";
};

// A malformed reply throws from here, while a wrong signature does not: it shows later, in
// verify_exchange_signature.
KexReply run(const Inputs& in, ByteView reply) {
  FixedMethod method;
  ExchangeInputs inputs{in.v_c, in.v_s, wire::as_bytes(in.i_c), wire::as_bytes(in.i_s)};
  return process_kex_reply(method, inputs, reply);
}

TEST(KexTest, RecordedExchangeHashSignatureAndKeys) {
  KexReply reply = run(Inputs{}, hex(kReply));
  EXPECT_EQ(reply.host_key, hex(kHostKey));
  EXPECT_EQ(reply.exchange_hash, hex(kExchangeHash));
  EXPECT_TRUE(verify_exchange_signature(reply));

  // mac_s2c is left unset because GCM authenticates its packets itself; the MAC key for that
  // direction then comes out empty.
  Algorithms a;
  a.cipher_c2s = "aes256-ctr";
  a.mac_c2s = "hmac-sha2-512";
  a.cipher_s2c = "aes256-gcm@openssh.com";
  a.comp_c2s = a.comp_s2c = "none";
  // This differs from the exchange hash, as it does after a rekey, so a derivation that mixed up
  // the two would give wrong keys.
  Bytes session_id(32, 0x5a);
  NewKeys keys =
      derive_keys(crypto::HashAlg::Sha256, reply.shared_secret, reply.exchange_hash, session_id, a);
  EXPECT_EQ(keys.client_to_server.iv, hex(kIvC2S));
  EXPECT_EQ(keys.client_to_server.key, hex(kKeyC2S));
  EXPECT_EQ(keys.client_to_server.mac_key, hex(kMacKeyC2S));
  EXPECT_EQ(keys.server_to_client.iv, hex(kIvS2C));
  EXPECT_EQ(keys.server_to_client.key, hex(kKeyS2C));
  EXPECT_TRUE(keys.server_to_client.mac_key.empty());
  EXPECT_EQ(keys.client_to_server.cipher, "aes256-ctr");
}

// Every input of H matters: a change anywhere makes the server's signature fail.
TEST(KexTest, SignatureFailsWhenAnyHashInputDiffers) {
  // The changes leave the reply well formed, so the refusal comes from the signature check and not
  // from parsing. r[60] is the first byte of the server's public value: before it come 1 type
  // byte, 4 + 51 for the host key and 4 for the next length.
  const std::vector<std::pair<const char*, void (*)(Inputs&, Bytes&)>> cases = {
      {"client ident", [](Inputs& in, Bytes&) { in.v_c += "x"; }},
      {"server ident", [](Inputs& in, Bytes&) { in.v_s.pop_back(); }},
      {"client kexinit", [](Inputs& in, Bytes&) { in.i_c[3] ^= 1; }},
      {"server kexinit", [](Inputs& in, Bytes&) { in.i_s += '\0'; }},
      {"server public value", [](Inputs&, Bytes& r) { r[60] ^= 1; }},
      {"signature", [](Inputs&, Bytes& r) { r[r.size() - 1] ^= 1; }},
  };
  for (const auto& [name, change] : cases) {
    Inputs in;
    Bytes reply = hex(kReply);
    change(in, reply);
    EXPECT_FALSE(verify_exchange_signature(run(in, reply))) << name;
  }
}

// Malformed replies and host keys other than Ed25519 are "Kex" errors, raised before any use.
TEST(KexTest, MalformedRepliesAreRefused) {
  auto blob = [](std::string_view type, std::size_t size) {
    Bytes out;
    wire::Writer w(out);
    w.string(type);
    w.string(ByteView(Bytes(size, 7)));
    return out;
  };
  auto reply = [](const Bytes& key_blob, const Bytes& sig_blob, bool trailing) {
    // Braces make a vector holding the one byte 31, the message type; parentheses, as in
    // Bytes(size, 7) above, make that many copies of a value.
    Bytes out{31};
    wire::Writer w(out);
    w.string(ByteView(key_blob));
    w.string(ByteView(range(101, 32)));
    w.string(ByteView(sig_blob));
    if (trailing) w.byte(0);
    return out;
  };
  // A key of 32 bytes and a signature of 64 are the right sizes for Ed25519, so the first five
  // replies each have one fault. The last stops inside the first length field.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"rsa host key", reply(blob("ssh-rsa", 32), blob("ssh-ed25519", 64), false)},
      {"short host key", reply(blob("ssh-ed25519", 31), blob("ssh-ed25519", 64), false)},
      {"rsa signature", reply(blob("ssh-ed25519", 32), blob("rsa-sha2-512", 64), false)},
      {"short signature", reply(blob("ssh-ed25519", 32), blob("ssh-ed25519", 63), false)},
      {"trailing bytes", reply(blob("ssh-ed25519", 32), blob("ssh-ed25519", 64), true)},
      {"truncated", Bytes{31, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    try {
      run(Inputs{}, bytes);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "Kex") << name;
    }
  }
}

TEST(KexTest, MethodsByName) {
  for (const char* name : {"curve25519-sha256@libssh.org", "diffie-hellman-group14-sha256",
                           "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"})
    EXPECT_NE(make_kex_method(name), nullptr) << name;
  // An unknown name gives a null pointer, not an exception.
  EXPECT_EQ(make_kex_method("ecdh-sha2-nistp256"), nullptr);
  EXPECT_EQ(make_kex_method("diffie-hellman-group14-sha1")->hash(), crypto::HashAlg::Sha1);
}

}  // namespace
}  // namespace quarnel::ssh
