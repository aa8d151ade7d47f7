// The server's key-exchange reply (RFC 4253 section 8, RFC 5656 section 4): host-key blob,
// public value and signature, for each key-agreement method; the first input byte picks the
// method. The signature check runs on whatever the decoder accepted.

#include <array>
#include <memory>

#include "base/error.hpp"
#include "fuzz_input.hpp"
#include "ssh/kex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  // Key pairs are made once: a finite-field key pair costs far more than one decode.
  static const std::array<std::unique_ptr<ssh::KexMethod>, 4> methods = {
      ssh::make_kex_method("curve25519-sha256@libssh.org"),
      ssh::make_kex_method("diffie-hellman-group14-sha256"),
      ssh::make_kex_method("diffie-hellman-group14-sha1"),
      ssh::make_kex_method("diffie-hellman-group1-sha1")};
  static const wire::Bytes kexinit = {20, 1, 2, 3};
  fuzz::Input input(data, size);
  auto& method = *methods[input.byte() % methods.size()];
  ssh::ExchangeInputs in{"SSH-2.0-client", "SSH-2.0-server", kexinit, kexinit};
  try {
    auto reply = ssh::process_kex_reply(method, in, input.rest());
    ssh::verify_exchange_signature(reply);
  } catch (const Error&) {}
  return 0;
}
