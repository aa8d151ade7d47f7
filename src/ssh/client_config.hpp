#pragma once
// What an SSH client is set up with: the algorithm lists and limits it offers, and the program's
// host-key check.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/version.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

struct ClientConfig {
  std::string software_version = "quarnel_" QUARNEL_VERSION;  // identification: "SSH-2.0-" + this
  std::uint64_t rekey_bytes_sent = 1073741824;
  std::uint64_t rekey_bytes_received = 1073741824;
  std::chrono::seconds rekey_time{3600};
  std::uint32_t window_size = 2097152;
  std::uint32_t max_packet_size = 32768;
  std::string kex_algorithms =
      "curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
      "diffie-hellman-group1-sha1,ext-info-c,kex-strict-c-v00@openssh.com";
  std::string host_key_algorithms = "ssh-ed25519";
  std::string ciphers =
      "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
  // No "none": a session without integrity would let anyone on the path rewrite removal requests.
  std::string macs =
      "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,"
      "hmac-sha1-etm@openssh.com,hmac-sha1";
  std::string compression = "none,zlib,zlib@openssh.com";
};

// The program's check of the server's host key.
class HostKeyCheck {
 public:
  virtual ~HostKeyCheck() = default;
  // Called once, during the first key exchange, with the server's Ed25519 public key (32 bytes).
  virtual bool verify_host_key(wire::ByteView ed25519_public_key) = 0;
};

}  // namespace quarnel::ssh
