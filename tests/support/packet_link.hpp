#pragma once
// Test support for the binary packet protocol: every cipher x MAC mode that differs on the wire,
// keys made from a seed, and a writer and reader pair keyed with them.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ssh/packet.hpp"

namespace quarnel::testing {

inline wire::Bytes pattern(std::size_t n, int start) {
  wire::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(start + 7 * static_cast<int>(i));
  return out;
}

inline ssh::DirectionKeys keys_for(const std::string& cipher, const std::string& mac,
                                   const std::string& compression, int seed = 1) {
  bool aead = ssh::cipher_is_aead(cipher);
  return {cipher,
          aead ? "" : mac,
          compression,
          pattern(ssh::cipher_iv_size(cipher), seed + 1),
          pattern(ssh::cipher_key_size(cipher), seed),
          pattern(aead ? 0 : ssh::mac_key_size(mac), seed + 2)};
}

// The error's debug form ("PacketAuth", "DecryptionError", "Decompress(...)"), or "none".
template <typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.debug();
  }
  return "none";
}

// The next payload, copied; fails the test when none is ready.
inline wire::Bytes take(ssh::PacketReader& reader) {
  auto payload = reader.next();
  EXPECT_TRUE(payload.has_value());
  return payload ? wire::Bytes(payload->begin(), payload->end()) : wire::Bytes{};
}

inline const std::vector<std::string> ciphers = {"chacha20-poly1305@openssh.com",
                                                 "aes256-gcm@openssh.com", "aes256-ctr",
                                                 "aes192-ctr", "aes128-ctr"};
inline const std::vector<std::string> macs = {"hmac-sha2-512-etm@openssh.com",
                                              "hmac-sha2-256-etm@openssh.com",
                                              "hmac-sha2-512",
                                              "hmac-sha2-256",
                                              "hmac-sha1-etm@openssh.com",
                                              "hmac-sha1"};

// Every (cipher, MAC) pair that differs on the wire: AEAD ciphers ignore the MAC.
inline std::vector<std::pair<std::string, std::string>> modes() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : ciphers) {
    if (ssh::cipher_is_aead(c)) {
      out.emplace_back(c, "");
      continue;
    }
    for (const auto& m : macs) out.emplace_back(c, m);
  }
  return out;
}

// A writer and a reader that have exchanged three plaintext packets (as a first key exchange
// does) and then switched to keys.
struct Link {
  ssh::PacketWriter writer;
  ssh::PacketReader reader;

  explicit Link(const ssh::DirectionKeys& keys) {
    wire::Bytes bytes;
    for (int i = 0; i < 3; ++i) writer.write(wire::Bytes{20, static_cast<std::uint8_t>(i)}, bytes);
    reader.feed(bytes);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(take(reader), (wire::Bytes{20, static_cast<std::uint8_t>(i)}));
    writer.set_keys(keys);
    reader.set_keys(keys);
  }
  wire::Bytes seal(wire::ByteView payload) {
    wire::Bytes bytes;
    writer.write(payload, bytes);
    return bytes;
  }
};

}  // namespace quarnel::testing
