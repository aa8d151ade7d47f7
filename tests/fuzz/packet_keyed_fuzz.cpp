// The packet reader under negotiated keys, for every cipher, MAC and compression. Two modes,
// chosen by the input:
//  - raw: the input goes to the reader as it is (lengths, MAC and tag checks on garbage);
//  - sealed: the input is cut into payloads that a writer with the same keys seals; one byte of
//    the result may be flipped. Untouched, the reader must give back exactly those payloads;
//    flipped, it must fail or still give back only those payloads (a flip the MAC covers can
//    never pass).

#include <array>
#include <cstdlib>
#include <vector>

#include "base/error.hpp"
#include "fuzz_input.hpp"
#include "ssh/packet.hpp"

namespace {

using namespace quarnel;

const std::array<const char*, 5> ciphers = {"chacha20-poly1305@openssh.com",
                                            "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr",
                                            "aes128-ctr"};
const std::array<const char*, 6> macs = {"hmac-sha2-512-etm@openssh.com",
                                         "hmac-sha2-256-etm@openssh.com",
                                         "hmac-sha2-512",
                                         "hmac-sha2-256",
                                         "hmac-sha1-etm@openssh.com",
                                         "hmac-sha1"};
const std::array<const char*, 3> compressions = {"none", "zlib", "zlib@openssh.com"};

ssh::DirectionKeys keys_for(std::uint8_t choice) {
  ssh::DirectionKeys k;
  k.cipher = ciphers[choice % ciphers.size()];
  k.mac = ssh::cipher_is_aead(k.cipher) ? "" : macs[(choice / 5) % macs.size()];
  k.compression = compressions[(choice / 30) % compressions.size()];
  k.key = wire::Bytes(ssh::cipher_key_size(k.cipher), 0x4b);
  k.iv = wire::Bytes(ssh::cipher_iv_size(k.cipher), 0x49);
  k.mac_key = wire::Bytes(ssh::mac_key_size(k.mac), 0x4d);
  return k;
}

// Everything the reader yields from `wire` fed in pieces of `piece` bytes.
std::vector<wire::Bytes> read_all(ssh::PacketReader& reader, wire::ByteView wire,
                                  std::size_t piece) {
  std::vector<wire::Bytes> got;
  while (!wire.empty()) {
    std::size_t n = std::min(piece, wire.size());
    reader.feed(wire.first(n));
    wire = wire.subspan(n);
    while (auto payload = reader.next()) got.emplace_back(payload->begin(), payload->end());
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  auto keys = keys_for(input.byte());
  std::uint8_t mode = input.byte();
  std::size_t piece = 1 + input.byte();
  ssh::PacketReader reader;
  reader.set_keys(keys);
  reader.enable_delayed_compression();
  if (mode & 1) {
    try {
      read_all(reader, input.rest(), piece);
    } catch (const Error&) {}
    return 0;
  }
  std::size_t flip_at = (std::size_t(input.byte()) << 8) | input.byte();
  std::uint8_t flip = input.byte();
  ssh::PacketWriter writer;
  writer.set_keys(keys);
  writer.enable_delayed_compression();
  std::vector<wire::Bytes> sent;
  wire::Bytes sealed;
  while (!input.empty()) {
    auto payload = input.take(1 + input.byte());
    sent.emplace_back(payload.begin(), payload.end());
    writer.write(payload, sealed);
  }
  bool flipped = flip != 0 && flip_at < sealed.size();
  if (flipped) sealed[flip_at] ^= flip;
  try {
    auto got = read_all(reader, sealed, piece);
    if (!flipped && got != sent) std::abort();
    if (got.size() > sent.size()) std::abort();
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] != sent[i]) std::abort();
  } catch (const Error&) {
    if (!flipped) std::abort();
  }
  return 0;
}
