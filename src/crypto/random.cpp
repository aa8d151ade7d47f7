// Randomness and wiping, from libcrypto's CSPRNG.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <limits>
#include <string>

#include "base/error.hpp"
#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace detail {

// Takes the oldest entry in the thread's OpenSSL error queue as the reason and drops the rest, so
// a later failure is not reported with leftovers of this one. With an empty queue the text ends at
// "failed".
void fail(const char* call) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = std::string("libcrypto ") + call + " failed";
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  throw Error::message(text);
}

}  // namespace detail

void random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes its length as an int, so a span longer than that is filled in pieces.
    std::size_t n = std::min<std::size_t>(out.size(), std::numeric_limits<int>::max());
    detail::check(RAND_bytes(out.data(), static_cast<int>(n)), "RAND_bytes");
    out = out.subspan(n);
  }
}

void cleanse(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool equal_ct(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;  // lengths are public: tags have fixed sizes
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quarnel::crypto
