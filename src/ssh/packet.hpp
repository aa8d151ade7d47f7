#pragma once
// The binary packet protocol of RFC 4253 section 6, sans I/O: one writer and one reader, each for
// one direction, each with its negotiated cipher, MAC and compression. Supported ciphers:
// chacha20-poly1305@openssh.com, aes256-gcm@openssh.com, aes256-ctr, aes192-ctr, aes128-ctr (and
// "none" before the first NEWKEYS); MACs: hmac-sha2-512-etm@openssh.com,
// hmac-sha2-256-etm@openssh.com, hmac-sha2-512, hmac-sha2-256, hmac-sha1-etm@openssh.com, hmac-sha1
// (ignored for AEAD ciphers); compression: none, zlib, zlib@openssh.com (delayed until
// enable_delayed_compression()).

#include <cstdint>
#include <memory>
#include <optional>

#include "ssh/packet_cipher.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// Largest packet_length accepted from the peer; beyond it the reader fails.
inline constexpr std::uint32_t max_packet_length = 256 * 1024;

class PacketWriter {
 public:
  PacketWriter();
  ~PacketWriter();

  // Compresses, pads, encrypts and MACs one payload (message type byte first); appends the wire
  // bytes to out and advances the sequence number.
  void write(wire::ByteView payload, wire::Bytes& out);

  void set_keys(const DirectionKeys& keys);
  void enable_delayed_compression();
  void reset_sequence();  // strict key exchange: after each NEWKEYS
  std::uint32_t sequence() const;
  std::uint64_t bytes_since_keys() const;  // for the rekey limit

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class PacketReader {
 public:
  PacketReader();
  ~PacketReader();

  // Appends received bytes.
  void feed(wire::ByteView bytes);
  // The next whole payload, decrypted, checked and decompressed; nullopt when more bytes are
  // needed. The view stays valid until the next feed() or next(). Throws quarnel::Error (ssh
  // kinds: "PacketAuth" on a MAC or tag failure, "DecryptionError", "Decompress", or an
  // oversized length) before any byte of a failed packet is used.
  std::optional<wire::ByteView> next();

  void set_keys(const DirectionKeys& keys);
  void enable_delayed_compression();
  void reset_sequence();
  std::uint32_t sequence() const;
  std::uint64_t bytes_since_keys() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarnel::ssh
