// The server's SSH_MSG_KEXINIT (RFC 4253 section 7.1) decoded and negotiated against ours.
// Invariant: every algorithm chosen is one we offered.

#include <algorithm>
#include <cstdlib>

#include "base/error.hpp"
#include "ssh/negotiate.hpp"

namespace {

void check_offered(const std::string& chosen, const std::vector<std::string>& ours) {
  // Aborts rather than throws, because the caller's catch would swallow an Error.
  if (std::find(ours.begin(), ours.end(), chosen) == ours.end()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  // Built once per process and passed through encoder and decoder, so both arguments of negotiate
  // come from decode_kexinit.
  static const ssh::KexInit ours = ssh::decode_kexinit(ssh::encode_kexinit(ssh::ClientConfig{}));
  try {
    // An Error from decoding or negotiating counts as a rejection and skips the checks below.
    auto theirs = ssh::decode_kexinit(wire::ByteView(data, size));
    auto chosen = ssh::negotiate(ours, theirs);
    check_offered(chosen.kex, ours.kex);
    check_offered(chosen.host_key, ours.host_key);
    // Each direction is checked against its own list, not the other's.
    check_offered(chosen.cipher_c2s, ours.cipher_c2s);
    check_offered(chosen.cipher_s2c, ours.cipher_s2c);
    check_offered(chosen.comp_c2s, ours.comp_c2s);
    check_offered(chosen.comp_s2c, ours.comp_s2c);
  } catch (const Error&) {}
  return 0;
}
