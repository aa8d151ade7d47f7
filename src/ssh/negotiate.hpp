#pragma once
// SSH_MSG_KEXINIT (RFC 4253 section 7.1): encoding ours, decoding the server's, and choosing the
// algorithms.

#include <string>
#include <vector>

#include "ssh/client.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// Pseudo-algorithm names that only signal support (RFC 8308; OpenSSH's strict key exchange).
inline constexpr const char* ext_info_client = "ext-info-c";
inline constexpr const char* ext_info_server = "ext-info-s";
inline constexpr const char* strict_kex_client = "kex-strict-c-v00@openssh.com";
inline constexpr const char* strict_kex_server = "kex-strict-s-v00@openssh.com";

struct KexInit {
  std::vector<std::string> kex, host_key, cipher_c2s, cipher_s2c, mac_c2s, mac_s2c, comp_c2s,
      comp_s2c;
  bool first_kex_packet_follows = false;
};

// Our KEXINIT payload with a fresh random cookie.
wire::Bytes encode_kexinit(const ClientConfig& config);
// Throws a KexInit error when the payload is malformed.
KexInit decode_kexinit(wire::ByteView payload);

struct Algorithms {
  std::string kex, host_key, cipher_c2s, cipher_s2c, mac_c2s, mac_s2c, comp_c2s, comp_s2c;
  bool strict_kex = false;  // the server offered strict key exchange
};

// The first entry of each of our lists that the server also offers. Throws the NoCommon* kind of
// the first list without a common entry. The MAC of an AEAD cipher is left empty: its tag is the
// MAC, so (like OpenSSH) the MAC lists are not consulted for that direction.
Algorithms negotiate(const KexInit& client, const KexInit& server);

// Whether a party that sent a guessed first key-exchange packet (first_kex_packet_follows) guessed
// right: its preferred key exchange and host-key algorithms are the negotiated ones, so that
// the packet belongs to the exchange that runs (RFC 4253 section 7.1).
bool guessed_right(const KexInit& guesser, const Algorithms& negotiated);

}  // namespace quarnel::ssh
