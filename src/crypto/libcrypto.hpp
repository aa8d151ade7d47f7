#pragma once
// Internal to the crypto layer: owning handles for libcrypto objects and the one way a libcrypto
// failure becomes an Error.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/crypto.hpp"

namespace quarnel::crypto::detail {

const EVP_MD* evp_md(HashAlg alg);

// Throws quarnel::Error naming the libcrypto call that failed and OpenSSL's reason.
[[noreturn]] void fail(const char* call);

// Throws unless ok (libcrypto's 1 = success convention).
inline void check(int ok, const char* call) {
  if (ok != 1) fail(call);
}
template <typename T>
T* check_ptr(T* p, const char* call) {
  if (p == nullptr) fail(call);
  return p;
}

struct Free {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

}  // namespace quarnel::crypto::detail
