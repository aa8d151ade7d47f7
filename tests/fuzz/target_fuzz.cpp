// parse_target on arbitrary text. Invariant: an accepted target's display form parses back to
// the same target.

#include <cstdlib>

#include "cli/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_target(text);
  if (auto* target = std::get_if<Target>(&parsed)) {
    auto again = parse_target(target->display());
    auto* same = std::get_if<Target>(&again);
    if (!same || !(*same == *target)) std::abort();
  }
  return 0;
}
