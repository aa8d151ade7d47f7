#pragma once
// Per-direction packet protection for the binary packet protocol (RFC 4253 section 6): one object
// encrypts and authenticates a framed packet in place, or learns a packet's length and then checks
// and decrypts it. packet.cpp frames; this layer only protects bytes.

#include <cstdint>
#include <memory>
#include <span>

#include "ssh/packet.hpp"

namespace quarnel::ssh {

class PacketCipher {
 public:
  virtual ~PacketCipher() = default;

  // Padding makes the packet a multiple of this.
  virtual std::size_t block_size() const = 0;
  // True for encrypt-then-MAC and AEAD modes, where packet_length travels outside the encrypted
  // and aligned body (OpenSSH PROTOCOL sections 1.5 and 1.6).
  virtual bool length_outside() const = 0;
  // Bytes of MAC or tag that follow each packet.
  virtual std::size_t tag_size() const = 0;

  // packet is packet_length || padding_length || payload || padding in plaintext; it is encrypted
  // in place and tag_size() bytes are written at tag.
  virtual void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::uint8_t* tag) = 0;

  // How many leading bytes of a packet length() needs.
  virtual std::size_t length_prefix() const = 0;
  // packet_length of the packet starting with prefix. May decrypt prefix in place; called once per
  // packet, before open().
  virtual std::uint32_t length(std::uint32_t seq, std::span<std::uint8_t> prefix) = 0;
  // Checks the MAC or tag of the whole packet (4 + packet_length bytes, the tag following), then
  // decrypts it in place. Throws a PacketAuth error on a mismatch, before anything decrypted
  // is used. Afterwards bytes 4.. hold plaintext.
  virtual void open(std::uint32_t seq, std::span<std::uint8_t> packet, const std::uint8_t* tag) = 0;
};

// The protection for keys.cipher and keys.mac; "none" and "none" give the initial plaintext mode.
std::unique_ptr<PacketCipher> make_packet_cipher(const DirectionKeys& keys);
std::unique_ptr<PacketCipher> make_plaintext_cipher();

inline std::uint32_t load_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace quarnel::ssh
