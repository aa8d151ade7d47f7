// The identification-line reader (RFC 4253 section 4.2) on arbitrary server bytes, fed in
// pieces whose sizes the input chooses. Invariants: never more bytes used than given, and an
// identification, once found, starts "SSH-2.0-" and holds no LF and no NUL.

#include <cstdlib>

#include "base/error.hpp"
#include "fuzz_input.hpp"
#include "ssh/ident.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  fuzz::Input input(data, size);
  std::size_t piece = 1 + input.byte() % 64;
  ssh::IdentReader reader;
  try {
    while (!input.empty() && !reader.identification()) {
      auto bytes = input.take(piece);
      if (reader.feed(bytes) > bytes.size()) std::abort();
    }
  } catch (const Error&) {
    return 0;
  }
  if (const auto& ident = reader.identification()) {
    if (!ident->starts_with("SSH-2.0-") || ident->find('\n') != std::string::npos ||
        ident->find('\0') != std::string::npos)
      std::abort();
  }
  return 0;
}
