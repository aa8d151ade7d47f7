// Base64 (RFC 4648 section 4) through EVP_EncodeBlock, with the '=' padding removed, the form
// OpenSSH prints for SHA256 fingerprints.
#include <string>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

std::string base64_unpadded(ByteView data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace quarnel::crypto
