// SHA-1 and SHA-2 digests (FIPS 180-4) through EVP_Digest*.
#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace detail {
const EVP_MD* evp_md(HashAlg alg) {
  switch (alg) {
    case HashAlg::Sha1: return EVP_sha1();
    case HashAlg::Sha256: return EVP_sha256();
    case HashAlg::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}
}  // namespace detail

// Gives 20 bytes for SHA-1, 32 for SHA-256 and 64 for SHA-512.
std::size_t digest_size(HashAlg alg) {
  return static_cast<std::size_t>(EVP_MD_get_size(detail::evp_md(alg)));
}

struct Hasher::State {
  detail::Owned<EVP_MD_CTX> ctx;
  // Kept so that finish() can work out the digest's length.
  HashAlg alg;
};

Hasher::Hasher(HashAlg alg) {
  // Held by a unique_ptr until initialisation succeeds, so a throw frees the context.
  auto state = std::make_unique<State>(
      State{detail::Owned<EVP_MD_CTX>(detail::check_ptr(EVP_MD_CTX_new(), "EVP_MD_CTX_new")), alg});
  detail::check(EVP_DigestInit_ex(state->ctx.get(), detail::evp_md(alg), nullptr),
                "EVP_DigestInit_ex");
  state_ = state.release();
}

Hasher::~Hasher() { delete state_; }

void Hasher::update(ByteView data) {
  // Calls add up: hashing "ab" and then "c" gives the digest of "abc".
  detail::check(EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()), "EVP_DigestUpdate");
}

// The hasher is finished afterwards; further use throws from libcrypto.
Bytes Hasher::finish() {
  // Sized exactly, as the overload that fills it demands.
  Bytes out(digest_size(state_->alg));
  finish(out);
  return out;
}

void Hasher::finish(std::span<std::uint8_t> out) {
  // Checked before the final call, because libcrypto is not told how long out is and would write
  // past a shorter buffer.
  if (out.size() != digest_size(state_->alg)) detail::fail("digest output size");
  unsigned int n = 0;
  detail::check(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &n), "EVP_DigestFinal_ex");
  if (n != out.size()) detail::fail("EVP_DigestFinal_ex size");
}

Bytes digest(HashAlg alg, ByteView data) {
  Hasher h(alg);
  h.update(data);
  return h.finish();
}

}  // namespace quarnel::crypto
