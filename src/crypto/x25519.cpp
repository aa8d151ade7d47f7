// X25519 key agreement (RFC 7748) through EVP_PKEY with raw 32-byte keys.
#include <openssl/err.h>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace {
constexpr std::size_t key_size = 32;

// n goes in as the capacity of out and comes back as the length written, so out must already have
// its full size. A length other than key_size is treated as a failure of the same call.
void raw_key(EVP_PKEY* key, int (*get)(const EVP_PKEY*, unsigned char*, size_t*), const char* call,
             std::span<std::uint8_t> out) {
  std::size_t n = out.size();
  detail::check(get(key, out.data(), &n), call);
  if (n != key_size) detail::fail(call);
}
}  // namespace

// libcrypto wipes its own copy of the private key when the EVP_PKEY is freed.
X25519KeyPair x25519_generate() {
  detail::Owned<EVP_PKEY_CTX> ctx(detail::check_ptr(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                    "EVP_PKEY_CTX_new_id(X25519)"));
  detail::check(EVP_PKEY_keygen_init(ctx.get()), "EVP_PKEY_keygen_init");
  EVP_PKEY* generated = nullptr;
  detail::check(EVP_PKEY_keygen(ctx.get(), &generated), "EVP_PKEY_keygen");
  // Ownership is taken before anything else can throw, so a failing raw_key still frees the key.
  detail::Owned<EVP_PKEY> key(generated);
  // Both buffers get their 32 bytes here because raw_key reads the capacity from their size.
  X25519KeyPair pair{SecretBytes(key_size), Bytes(key_size)};
  raw_key(key.get(), EVP_PKEY_get_raw_private_key, "EVP_PKEY_get_raw_private_key",
          pair.private_key.span());
  raw_key(key.get(), EVP_PKEY_get_raw_public_key, "EVP_PKEY_get_raw_public_key", pair.public_key);
  return pair;
}

std::optional<SecretBytes> x25519_shared(ByteView private_key, ByteView peer_public) {
  // A private key of the wrong size throws, while a peer key of the wrong size gives nullopt,
  // which the caller must handle as a failed exchange.
  if (private_key.size() != key_size) detail::fail("X25519 private key size");
  if (peer_public.size() != key_size) return std::nullopt;
  detail::Owned<EVP_PKEY> own(
      detail::check_ptr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                                     private_key.size()),
                        "EVP_PKEY_new_raw_private_key(X25519)"));
  detail::Owned<EVP_PKEY> peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                           peer_public.data(), peer_public.size()));
  if (!peer) return std::nullopt;
  detail::Owned<EVP_PKEY_CTX> ctx(
      detail::check_ptr(EVP_PKEY_CTX_new(own.get(), nullptr), "EVP_PKEY_CTX_new"));
  detail::check(EVP_PKEY_derive_init(ctx.get()), "EVP_PKEY_derive_init");
  detail::check(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), "EVP_PKEY_derive_set_peer");
  SecretBytes secret(key_size);
  std::size_t n = secret.size();
  // libcrypto refuses an all-zero result (a low-order peer point); RFC 7748 section 6.1 says to
  // abort the exchange then.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &n) != 1 || n != key_size) {
    // Empties the error queue, since detail::fail reports the oldest entry and would otherwise
    // blame a later failure on this derivation.
    ERR_clear_error();
    return std::nullopt;
  }
  // The OR of the bytes is zero only when all 32 are zero; the loop has no early exit, so its
  // length does not depend on the secret.
  std::uint8_t any = 0;
  for (std::uint8_t b : secret) any |= b;
  if (any == 0) return std::nullopt;
  return secret;
}

}  // namespace quarnel::crypto
