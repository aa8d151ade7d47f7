#pragma once
// Thin wrappers over OpenSSL's libcrypto: every primitive the SSH transport needs. Nothing here is
// implemented by hand; each function calls libcrypto. Failures of libcrypto itself throw
// quarnel::Error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wire/codec.hpp"

namespace quarnel::crypto {

using wire::Bytes;
using wire::ByteView;

// Starts libcrypto without reading any configuration file (openssl.cnf, $OPENSSL_CONF), which
// could otherwise change the providers that every primitive comes from. Call it before any other
// libcrypto use: later implicit starts keep this choice.
void initialise();

void random_bytes(std::span<std::uint8_t> out);
// Wipes secrets (OPENSSL_cleanse).
void cleanse(std::span<std::uint8_t> bytes) noexcept;

// Wipes and empties a secret held in a string or byte buffer when the scope ends, whichever way
// it ends (a coroutine's frame included).
template <typename Buffer>
class CleanseOnExit {
 public:
  explicit CleanseOnExit(Buffer& secret) : secret_(secret) {}
  ~CleanseOnExit() {
    cleanse({reinterpret_cast<std::uint8_t*>(secret_.data()), secret_.size()});
    secret_.clear();
  }
  CleanseOnExit(const CleanseOnExit&) = delete;
  CleanseOnExit& operator=(const CleanseOnExit&) = delete;

 private:
  Buffer& secret_;
};

// Constant-time comparison.
bool equal_ct(ByteView a, ByteView b);

// An owned secret of a key exchange (a private key, the shared secret, the exchange hash, a
// derived key): wiped when it is destroyed, assigned over or moved from, so that no way out of a
// scope, a thrown error included, leaves it in memory. It never grows: a reallocation would leave
// the old bytes behind. Copies are explicit.
class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes, to be filled in place.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  // Takes over the buffer of `bytes` itself: no copy is left behind.
  SecretBytes(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      cleanse(bytes_);
      Bytes().swap(bytes_);
      bytes_.swap(other.bytes_);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { cleanse(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t* begin() { return bytes_.data(); }
  std::uint8_t* end() { return bytes_.data() + bytes_.size(); }
  const std::uint8_t* begin() const { return bytes_.data(); }
  const std::uint8_t* end() const { return bytes_.data() + bytes_.size(); }
  std::span<std::uint8_t> span() { return bytes_; }
  ByteView view() const { return bytes_; }  // also converts implicitly, as a contiguous range

  // In constant time, as every comparison of a secret must be.
  friend bool operator==(const SecretBytes& a, ByteView b) { return equal_ct(a.view(), b); }
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return equal_ct(a.view(), b.view());
  }

 private:
  Bytes bytes_;
};

enum class HashAlg { Sha1, Sha256, Sha512 };
std::size_t digest_size(HashAlg alg);

// Incremental hash (FIPS 180-4).
class Hasher {
 public:
  explicit Hasher(HashAlg alg);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(ByteView data);
  Bytes finish();
  // Writes the digest (digest_size bytes) to out, which holds exactly that many.
  void finish(std::span<std::uint8_t> out);

 private:
  struct State;
  State* state_;
};
Bytes digest(HashAlg alg, ByteView data);

// HMAC (RFC 2104) over the concatenation of parts; keyed once, reused for every packet.
class Hmac {
 public:
  Hmac(HashAlg alg, ByteView key);
  ~Hmac();
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  std::size_t size() const;
  // Writes size() bytes to out.
  void compute(std::span<const ByteView> parts, std::uint8_t* out);

 private:
  struct State;
  State* state_;
};

// AES in counter mode (a keystream cipher: encrypt and decrypt are the same), 128/192/256-bit key.
class AesCtr {
 public:
  AesCtr(ByteView key, ByteView iv16);
  ~AesCtr();
  AesCtr(const AesCtr&) = delete;
  AesCtr& operator=(const AesCtr&) = delete;
  // In place; the counter carries on across calls.
  void apply(std::span<std::uint8_t> data);

 private:
  struct State;
  State* state_;
};

// AES-256-GCM with a 12-byte nonce and 16-byte tag.
class AesGcm {
 public:
  explicit AesGcm(ByteView key32);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;
  // Encrypts data in place and writes the 16-byte tag.
  void seal(ByteView nonce12, ByteView aad, std::span<std::uint8_t> data, std::uint8_t* tag16);
  // Checks the tag, then decrypts in place. False (data untouched or garbage) when the tag fails.
  bool open(ByteView nonce12, ByteView aad, std::span<std::uint8_t> data,
            const std::uint8_t* tag16);

 private:
  struct State;
  State* state_;
};

// ChaCha20 as RFC 8439 section 2.4 with a 32-bit block counter and 96-bit nonce, in place.
void chacha20(ByteView key32, std::uint32_t counter, ByteView nonce12,
              std::span<std::uint8_t> data);
// Poly1305 one-time authenticator (RFC 8439 section 2.5): writes 16 bytes.
void poly1305(ByteView key32, ByteView message, std::uint8_t* tag16);

// ChaCha20 as chacha20() above, under one key for many messages: the key is set up once and each
// message only starts the keystream at its counter and nonce. A packet cipher runs this per packet.
class ChaCha20 {
 public:
  explicit ChaCha20(ByteView key32);
  ~ChaCha20();
  ChaCha20(const ChaCha20&) = delete;
  ChaCha20& operator=(const ChaCha20&) = delete;
  // Positions the keystream at the start of block `counter` for `nonce12`.
  void start(std::uint32_t counter, ByteView nonce12);
  // XORs the next keystream bytes into data, in place; the position carries on across calls.
  void apply(std::span<std::uint8_t> data);

 private:
  struct State;
  State* state_;
};

// Poly1305 as poly1305() above, with one context kept for every one-time key.
class Poly1305 {
 public:
  Poly1305();
  ~Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;
  void compute(ByteView key32, ByteView message, std::uint8_t* tag16);

 private:
  struct State;
  State* state_;
};

// X25519 (RFC 7748).
struct X25519KeyPair {
  SecretBytes private_key;  // 32 bytes
  Bytes public_key;         // 32 bytes
};
X25519KeyPair x25519_generate();
// nullopt when the peer's value is malformed or the result is all zero.
std::optional<SecretBytes> x25519_shared(ByteView private_key, ByteView peer_public);

// Finite-field Diffie-Hellman over the Oakley groups: group 1 (RFC 2409, 1024-bit) and group 14
// (RFC 3526, 2048-bit), generator 2.
enum class DhGroup { Group1, Group14 };
class DhKeyPair {
 public:
  explicit DhKeyPair(DhGroup group);
  ~DhKeyPair();
  DhKeyPair(const DhKeyPair&) = delete;
  DhKeyPair& operator=(const DhKeyPair&) = delete;
  // e = g^x mod p, unsigned big-endian.
  Bytes public_value() const;
  // K = f^x mod p, unsigned big-endian; nullopt unless 1 < f < p-1.
  std::optional<SecretBytes> shared(ByteView peer_unsigned_be) const;

 private:
  struct State;
  State* state_;
};

// Ed25519 signature check (RFC 8032).
bool ed25519_verify(ByteView public_key32, ByteView message, ByteView signature64);

// Standard base64 alphabet (RFC 4648 section 4), without '=' padding.
std::string base64_unpadded(ByteView data);

}  // namespace quarnel::crypto
