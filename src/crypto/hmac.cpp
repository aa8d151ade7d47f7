// HMAC (RFC 2104) through EVP_MAC "HMAC": keyed once, re-initialised with the same key per message.
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <string>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace {
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // lives for the process
  return detail::check_ptr(mac, "EVP_MAC_fetch(HMAC)");
}
}  // namespace

struct Hmac::State {
  detail::Owned<EVP_MAC_CTX> ctx;
  std::size_t size = 0;
};

Hmac::Hmac(HashAlg alg, ByteView key) {
  auto state = std::make_unique<State>();
  state->ctx.reset(detail::check_ptr(EVP_MAC_CTX_new(hmac_algorithm()), "EVP_MAC_CTX_new"));
  std::string digest_name = EVP_MD_get0_name(detail::evp_md(alg));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  detail::check(EVP_MAC_init(state->ctx.get(), key.data(), key.size(), params), "EVP_MAC_init");
  state->size = EVP_MAC_CTX_get_mac_size(state->ctx.get());
  state_ = state.release();
}

// The key schedule lives inside the EVP_MAC_CTX, which wipes it when freed.
Hmac::~Hmac() { delete state_; }

std::size_t Hmac::size() const { return state_->size; }

void Hmac::compute(std::span<const ByteView> parts, std::uint8_t* out) {
  EVP_MAC_CTX* ctx = state_->ctx.get();
  // A null key restarts the MAC with the key already set.
  detail::check(EVP_MAC_init(ctx, nullptr, 0, nullptr), "EVP_MAC_init");
  for (ByteView part : parts)
    detail::check(EVP_MAC_update(ctx, part.data(), part.size()), "EVP_MAC_update");
  std::size_t n = 0;
  detail::check(EVP_MAC_final(ctx, out, &n, state_->size), "EVP_MAC_final");
}

}  // namespace quarnel::crypto
