// The negotiated ciphers and MACs of the binary packet protocol: the algorithm table, and one
// PacketCipher per mode.
//  - "none": the plaintext mode before the first NEWKEYS (RFC 4253 section 6).
//  - aes*-ctr (RFC 4344) with hmac-* (RFC 4253 section 6.4, RFC 6668): encrypt-and-MAC, the MAC
//  over
//    sequence number and plaintext packet; or with hmac-*-etm@openssh.com (OpenSSH PROTOCOL 1.5):
//    the length in clear, the MAC over sequence number, length and ciphertext.
//  - aes256-gcm@openssh.com (OpenSSH PROTOCOL 1.6, RFC 5647 section 7): length in clear as AAD.
//  - chacha20-poly1305@openssh.com (OpenSSH PROTOCOL.chacha20poly1305).
#include <algorithm>
#include <array>
#include <string_view>

#include "crypto/crypto.hpp"
#include "ssh/errors.hpp"
#include "ssh/packet_cipher.hpp"

namespace quarnel::ssh {

namespace {

using crypto::HashAlg;
using wire::ByteView;

enum class Mode { Plain, Ctr, Gcm, Chacha };

struct CipherSpec {
  std::string_view name;
  Mode mode;
  std::size_t key_size;
  std::size_t iv_size;
};
constexpr CipherSpec cipher_table[] = {
    {"none", Mode::Plain, 0, 0},
    {"aes128-ctr", Mode::Ctr, 16, 16},
    {"aes192-ctr", Mode::Ctr, 24, 16},
    {"aes256-ctr", Mode::Ctr, 32, 16},
    {"aes256-gcm@openssh.com", Mode::Gcm, 32, 12},
    {"chacha20-poly1305@openssh.com", Mode::Chacha, 64, 0},
};

struct MacSpec {
  std::string_view name;
  HashAlg alg;
  std::size_t key_size;
  bool etm;
};
constexpr MacSpec mac_table[] = {
    {"hmac-sha2-512-etm@openssh.com", HashAlg::Sha512, 64, true},
    {"hmac-sha2-256-etm@openssh.com", HashAlg::Sha256, 32, true},
    {"hmac-sha2-512", HashAlg::Sha512, 64, false},
    {"hmac-sha2-256", HashAlg::Sha256, 32, false},
    {"hmac-sha1-etm@openssh.com", HashAlg::Sha1, 20, true},
    {"hmac-sha1", HashAlg::Sha1, 20, false},
};

const CipherSpec& cipher_spec(std::string_view name) {
  for (const CipherSpec& algo : cipher_table)
    if (algo.name == name) return algo;
  throw Error::message("unsupported cipher: " + std::string(name));
}

const MacSpec* find_mac(std::string_view name) {
  for (const MacSpec& algo : mac_table)
    if (algo.name == name) return &algo;
  return nullptr;
}

std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  std::array<std::uint8_t, 4> out;
  wire::store_u32(out.data(), v);
  return out;
}

class PlainCipher final : public PacketCipher {
 public:
  std::size_t block_size() const override { return 8; }
  bool length_outside() const override { return false; }
  std::size_t tag_size() const override { return 0; }
  void seal(std::uint32_t, std::span<std::uint8_t>, std::uint8_t*) override {}
  std::size_t length_prefix() const override { return 4; }
  std::uint32_t length(std::uint32_t, std::span<std::uint8_t> prefix) override {
    return wire::load_u32(prefix.data());
  }
  void open(std::uint32_t, std::span<std::uint8_t>, const std::uint8_t*) override {}
};

class CtrCipher final : public PacketCipher {
 public:
  CtrCipher(const DirectionKeys& keys, const MacSpec& mac)
      : ctr_(keys.key, keys.iv), mac_(mac.alg, keys.mac_key), etm_(mac.etm) {}

  std::size_t block_size() const override { return 16; }
  bool length_outside() const override { return etm_; }
  std::size_t tag_size() const override { return mac_.size(); }

  void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::uint8_t* tag) override {
    if (etm_) {
      ctr_.apply(packet.subspan(4));
      compute_mac(seq, packet, tag);
    } else {
      compute_mac(seq, packet, tag);
      ctr_.apply(packet);
    }
  }

  std::size_t length_prefix() const override { return etm_ ? 4 : 16; }

  // Encrypt-and-MAC hides the length in the first block, which must be decrypted to frame the
  // packet (RFC 4253 section 6.3); only the length is read before the MAC check.
  std::uint32_t length(std::uint32_t, std::span<std::uint8_t> prefix) override {
    if (!etm_) ctr_.apply(prefix.first(16));
    return wire::load_u32(prefix.data());
  }

  void open(std::uint32_t seq, std::span<std::uint8_t> packet, const std::uint8_t* tag) override {
    if (etm_) {
      check_mac(seq, packet, tag);
      ctr_.apply(packet.subspan(4));
    } else {
      ctr_.apply(packet.subspan(16));
      check_mac(seq, packet, tag);
    }
  }

 private:
  void compute_mac(std::uint32_t seq, ByteView packet, std::uint8_t* out) {
    auto seq_bytes = be32(seq);
    const ByteView parts[] = {seq_bytes, packet};
    mac_.compute(parts, out);
  }
  void check_mac(std::uint32_t seq, ByteView packet, const std::uint8_t* tag) {
    std::array<std::uint8_t, 64> expected;
    compute_mac(seq, packet, expected.data());
    if (!crypto::equal_ct(ByteView(expected).first(mac_.size()), ByteView(tag, mac_.size())))
      throw error(Kind::PacketAuth);
  }

  crypto::AesCtr ctr_;
  crypto::Hmac mac_;
  bool etm_;
};

// The 12-byte nonce is a 4-byte fixed field and an 8-byte big-endian invocation counter, both
// from the derived IV; the counter goes up by one per packet (RFC 5647 section 7.1).
class GcmCipher final : public PacketCipher {
 public:
  explicit GcmCipher(const DirectionKeys& keys) : gcm_(keys.key) {
    std::copy(keys.iv.begin(), keys.iv.end(), nonce_.begin());
  }
  ~GcmCipher() override { crypto::cleanse(nonce_); }

  std::size_t block_size() const override { return 16; }
  bool length_outside() const override { return true; }
  std::size_t tag_size() const override { return 16; }

  void seal(std::uint32_t, std::span<std::uint8_t> packet, std::uint8_t* tag) override {
    gcm_.seal(nonce_, packet.first(4), packet.subspan(4), tag);
    next_nonce();
  }

  std::size_t length_prefix() const override { return 4; }
  std::uint32_t length(std::uint32_t, std::span<std::uint8_t> prefix) override {
    return wire::load_u32(prefix.data());
  }

  void open(std::uint32_t, std::span<std::uint8_t> packet, const std::uint8_t* tag) override {
    bool ok = gcm_.open(nonce_, packet.first(4), packet.subspan(4), tag);
    next_nonce();
    if (!ok) throw error(Kind::PacketAuth);
  }

 private:
  void next_nonce() {
    for (std::size_t i = nonce_.size(); i-- > 4;)
      if (++nonce_[i] != 0) break;
  }

  crypto::AesGcm gcm_;
  std::array<std::uint8_t, 12> nonce_{};
};

// OpenSSH's construction uses the original ChaCha20 (64-bit block counter, 64-bit nonce) with
// the sequence number as the big-endian nonce. Its state words 12..15 are counter (LE 64) ||
// nonce; read as RFC 8439's counter (LE 32) || nonce (96), that is counter32 = the low half of
// the counter and nonce96 = 4 zero bytes (the counter's high half, zero for any packet) || the
// 8-byte big-endian sequence number.
//
// Per packet, K_2's keystream is one run from block 0: the first 32 bytes of block 0 key Poly1305,
// the rest of block 0 is discarded, and the payload is XORed with blocks 1 onwards. Both keys keep
// their cipher context for the whole session.
class ChachaCipher final : public PacketCipher {
 public:
  explicit ChachaCipher(const DirectionKeys& keys)
      : main_(ByteView(keys.key).first(32)), length_(ByteView(keys.key).subspan(32)) {}

  std::size_t block_size() const override { return 8; }
  bool length_outside() const override { return true; }
  std::size_t tag_size() const override { return 16; }

  void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::uint8_t* tag) override {
    auto nonce = nonce_for(seq);
    length_.start(0, nonce);
    length_.apply(packet.first(4));
    PolyKey key(main_, nonce);
    main_.apply(packet.subspan(4));
    poly_.compute(key.view(), packet, tag);
  }

  std::size_t length_prefix() const override { return 4; }

  // The encrypted length stays as received: the tag covers it.
  std::uint32_t length(std::uint32_t seq, std::span<std::uint8_t> prefix) override {
    std::array<std::uint8_t, 4> plain;
    std::copy_n(prefix.begin(), 4, plain.begin());
    length_.start(0, nonce_for(seq));
    length_.apply(plain);
    return wire::load_u32(plain.data());
  }

  void open(std::uint32_t seq, std::span<std::uint8_t> packet, const std::uint8_t* tag) override {
    PolyKey key(main_, nonce_for(seq));
    std::array<std::uint8_t, 16> expected;
    poly_.compute(key.view(), packet, expected.data());
    if (!crypto::equal_ct(expected, ByteView(tag, 16))) throw error(Kind::PacketAuth);
    main_.apply(packet.subspan(4));
  }

 private:
  // Block 0 of K_2's keystream for this packet; leaves main_ at block 1. Wiped when done.
  struct PolyKey {
    PolyKey(crypto::ChaCha20& main, ByteView nonce) {
      main.start(0, nonce);
      main.apply(block);
    }
    ~PolyKey() { crypto::cleanse(block); }
    ByteView view() const { return ByteView(block).first(32); }
    std::array<std::uint8_t, 64> block{};
  };

  static std::array<std::uint8_t, 12> nonce_for(std::uint32_t seq) {
    std::array<std::uint8_t, 12> nonce{};
    wire::store_u32(nonce.data() + 8,
                    seq);  // bytes 4..7, the high half of the 64-bit seqno, stay 0
    return nonce;
  }

  crypto::ChaCha20 main_;    // K_2: payload and Poly1305 key
  crypto::ChaCha20 length_;  // K_1: packet length
  crypto::Poly1305 poly_;
};

}  // namespace

std::size_t cipher_key_size(const std::string& cipher) { return cipher_spec(cipher).key_size; }
std::size_t cipher_iv_size(const std::string& cipher) { return cipher_spec(cipher).iv_size; }

bool cipher_is_aead(const std::string& cipher) {
  Mode mode = cipher_spec(cipher).mode;
  return mode == Mode::Gcm || mode == Mode::Chacha;
}

// An AEAD cipher's name, "none" or the empty name stand for the cipher's implicit MAC.
std::size_t mac_key_size(const std::string& mac) {
  if (const MacSpec* algo = find_mac(mac)) return algo->key_size;
  for (const CipherSpec& algo : cipher_table)
    if (algo.name == mac) return 0;
  if (mac.empty()) return 0;
  throw Error::message("unsupported MAC: " + mac);
}

std::unique_ptr<PacketCipher> make_plaintext_cipher() { return std::make_unique<PlainCipher>(); }

// Sizes are checked here so that a key-derivation slip fails loudly instead of keying a cipher
// with the wrong material.
std::unique_ptr<PacketCipher> make_packet_cipher(const DirectionKeys& keys) {
  const CipherSpec& algo = cipher_spec(keys.cipher);
  if (keys.key.size() != algo.key_size || keys.iv.size() != algo.iv_size)
    throw Error::message("wrong key or IV size for " + keys.cipher);
  switch (algo.mode) {
    case Mode::Plain: return make_plaintext_cipher();
    case Mode::Gcm: return std::make_unique<GcmCipher>(keys);
    case Mode::Chacha: return std::make_unique<ChachaCipher>(keys);
    case Mode::Ctr: break;
  }
  // No integrity is never accepted for a keyed cipher.
  const MacSpec* mac = find_mac(keys.mac);
  if (mac == nullptr) throw Error::message("unsupported MAC for " + keys.cipher + ": " + keys.mac);
  if (keys.mac_key.size() != mac->key_size)
    throw Error::message("wrong MAC key size for " + keys.mac);
  return std::make_unique<CtrCipher>(keys, *mac);
}

}  // namespace quarnel::ssh
