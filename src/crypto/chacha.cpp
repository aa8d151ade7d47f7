// ChaCha20 and Poly1305 (RFC 8439) through EVP_chacha20 and EVP_MAC "POLY1305".
#include <algorithm>
#include <array>
#include <memory>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace {

// OpenSSL's 16-byte IV for ChaCha20 is the initial state words 12..15: the 32-bit block counter
// (little-endian) followed by the 96-bit nonce, exactly RFC 8439 section 2.3.
std::array<std::uint8_t, 16> chacha_iv(std::uint32_t counter, ByteView nonce12) {
  std::array<std::uint8_t, 16> iv{};
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::copy(nonce12.begin(), nonce12.end(), iv.begin() + 4);
  return iv;
}

// Fetched once: an implicit fetch on every initialisation costs more than the cipher itself for
// the short packets of a session.
const EVP_CIPHER* chacha20_algorithm() {
  static EVP_CIPHER* cipher =
      EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);  // lives for the process
  return detail::check_ptr(cipher, "EVP_CIPHER_fetch(ChaCha20)");
}

void xor_keystream(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> data) {
  constexpr std::size_t chunk = 1u << 30;
  for (std::size_t done = 0; done < data.size(); done += chunk) {
    int n = static_cast<int>(std::min(chunk, data.size() - done));
    int out = 0;
    std::uint8_t* p = data.data() + done;
    detail::check(EVP_EncryptUpdate(ctx, p, &out, p, n), "EVP_EncryptUpdate(chacha20)");
  }
}

}  // namespace

void chacha20(ByteView key32, std::uint32_t counter, ByteView nonce12,
              std::span<std::uint8_t> data) {
  if (key32.size() != 32 || nonce12.size() != 12) detail::fail("ChaCha20 key or nonce size");
  const std::array<std::uint8_t, 16> iv = chacha_iv(counter, nonce12);
  detail::Owned<EVP_CIPHER_CTX> ctx(detail::check_ptr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
  detail::check(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key32.data(), iv.data()),
                "EVP_EncryptInit_ex(chacha20)");
  xor_keystream(ctx.get(), data);
}

struct ChaCha20::State {
  detail::Owned<EVP_CIPHER_CTX> ctx;
};

ChaCha20::ChaCha20(ByteView key32) {
  if (key32.size() != 32) detail::fail("ChaCha20 key size");
  auto state = std::make_unique<State>(State{detail::Owned<EVP_CIPHER_CTX>(
      detail::check_ptr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"))});
  const std::array<std::uint8_t, 16> iv{};
  detail::check(EVP_EncryptInit_ex2(state->ctx.get(), chacha20_algorithm(), key32.data(), iv.data(),
                                    nullptr),
                "EVP_EncryptInit_ex2(chacha20)");
  state_ = state.release();
}

// EVP_CIPHER_CTX_free wipes the key.
ChaCha20::~ChaCha20() { delete state_; }

// Only the IV changes: the provider keeps the key and restarts the keystream at the new position.
void ChaCha20::start(std::uint32_t counter, ByteView nonce12) {
  if (nonce12.size() != 12) detail::fail("ChaCha20 nonce size");
  const std::array<std::uint8_t, 16> iv = chacha_iv(counter, nonce12);
  detail::check(EVP_EncryptInit_ex2(state_->ctx.get(), nullptr, nullptr, iv.data(), nullptr),
                "EVP_EncryptInit_ex2(chacha20 iv)");
}

void ChaCha20::apply(std::span<std::uint8_t> data) { xor_keystream(state_->ctx.get(), data); }

namespace {
EVP_MAC* poly1305_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);  // lives for the process
  return detail::check_ptr(mac, "EVP_MAC_fetch(POLY1305)");
}
}  // namespace

void poly1305(ByteView key32, ByteView message, std::uint8_t* tag16) {
  if (key32.size() != 32) detail::fail("Poly1305 key size");
  detail::Owned<EVP_MAC_CTX> ctx(
      detail::check_ptr(EVP_MAC_CTX_new(poly1305_algorithm()), "EVP_MAC_CTX_new"));
  detail::check(EVP_MAC_init(ctx.get(), key32.data(), key32.size(), nullptr),
                "EVP_MAC_init(poly1305)");
  detail::check(EVP_MAC_update(ctx.get(), message.data(), message.size()),
                "EVP_MAC_update(poly1305)");
  std::size_t n = 0;
  detail::check(EVP_MAC_final(ctx.get(), tag16, &n, 16), "EVP_MAC_final(poly1305)");
}

struct Poly1305::State {
  detail::Owned<EVP_MAC_CTX> ctx;
};

Poly1305::Poly1305() {
  state_ = new State{detail::Owned<EVP_MAC_CTX>(
      detail::check_ptr(EVP_MAC_CTX_new(poly1305_algorithm()), "EVP_MAC_CTX_new"))};
}

// EVP_MAC_CTX_free wipes the last key.
Poly1305::~Poly1305() { delete state_; }

// Each init takes a fresh one-time key and starts a new message.
void Poly1305::compute(ByteView key32, ByteView message, std::uint8_t* tag16) {
  if (key32.size() != 32) detail::fail("Poly1305 key size");
  EVP_MAC_CTX* ctx = state_->ctx.get();
  detail::check(EVP_MAC_init(ctx, key32.data(), key32.size(), nullptr), "EVP_MAC_init(poly1305)");
  detail::check(EVP_MAC_update(ctx, message.data(), message.size()), "EVP_MAC_update(poly1305)");
  std::size_t n = 0;
  detail::check(EVP_MAC_final(ctx, tag16, &n, 16), "EVP_MAC_final(poly1305)");
}

}  // namespace quarnel::crypto
