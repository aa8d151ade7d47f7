// libcrypto's start-up, without its configuration file.
#include <openssl/crypto.h>

#include "crypto/crypto.hpp"

namespace quarnel::crypto {

// A failure here leaves libcrypto unstarted; the first primitive the job uses then fails and is
// reported like any libcrypto failure, so nothing is reported here.
void initialise() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

}  // namespace quarnel::crypto
