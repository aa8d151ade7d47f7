// Ed25519 signature verification (RFC 8032) through EVP_DigestVerify with a raw public key.
#include <openssl/err.h>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

bool ed25519_verify(ByteView public_key32, ByteView message, ByteView signature64) {
  // Wrong lengths count as a failed verification, not as an error.
  if (public_key32.size() != 32 || signature64.size() != 64) return false;
  detail::Owned<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, public_key32.data(), public_key32.size()));
  if (!key) {
    // The refusal is reported by the return value alone, so its entries are taken off the thread's
    // error queue.
    ERR_clear_error();
    return false;
  }
  detail::Owned<EVP_MD_CTX> ctx(detail::check_ptr(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  // The digest is null because Ed25519 does its own hashing of the whole message.
  detail::check(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()),
                "EVP_DigestVerifyInit");
  // Only 1 means a valid signature; 0 and negative results both become false.
  bool ok = EVP_DigestVerify(ctx.get(), signature64.data(), signature64.size(), message.data(),
                             message.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace quarnel::crypto
