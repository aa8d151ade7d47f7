#pragma once
// Per-direction packet protection for the binary packet protocol (RFC 4253 section 6): one object
// encrypts and authenticates a framed packet in place, or learns a packet's length and then checks
// and decrypts it. packet.cpp frames; this layer only protects bytes. Also the keys one direction
// gets after NEWKEYS, and the sizes key derivation must produce for each cipher and MAC.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crypto/crypto.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// What key derivation (RFC 4253 section 7.2) hands one direction after NEWKEYS. The keys wipe
// themselves; a cipher keeps what it needs in its own contexts.
struct DirectionKeys {
  std::string cipher;
  std::string mac;
  std::string compression;
  crypto::SecretBytes iv;       // sized for the cipher
  crypto::SecretBytes key;      // sized for the cipher
  crypto::SecretBytes mac_key;  // sized for the MAC; empty for AEAD ciphers
};

// Key and IV sizes that key derivation must produce for a negotiated algorithm.
std::size_t cipher_key_size(const std::string& cipher);
std::size_t cipher_iv_size(const std::string& cipher);
std::size_t mac_key_size(const std::string& mac);  // 0 for an AEAD cipher's implicit MAC
bool cipher_is_aead(const std::string& cipher);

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

}  // namespace quarnel::ssh
