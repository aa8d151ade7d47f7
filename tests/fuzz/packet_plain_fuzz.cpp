// The packet reader (RFC 4253 section 6) before the first NEWKEYS: no cipher, no MAC, so every
// length, padding and (with "zlib" on a plaintext direction) every inflate path sees raw input.
// The first byte picks compression and the size of the pieces fed.

#include <cstdlib>

#include "base/error.hpp"
#include "fuzz_input.hpp"
#include "ssh/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  fuzz::Input input(data, size);
  std::uint8_t control = input.byte();
  std::size_t piece = 1 + (control >> 1);
  ssh::PacketReader reader;
  if (control & 1) reader.set_keys({"none", "none", "zlib", {}, {}, {}});
  try {
    while (!input.empty()) {
      reader.feed(input.take(piece));
      while (auto payload = reader.next()) {
        if (payload->size() > ssh::max_packet_length) std::abort();
      }
    }
  } catch (const Error&) {}
  return 0;
}
