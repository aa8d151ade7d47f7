// The --regex compile path on arbitrary sources: translation, RE2 compilation and the limits.
// The input is the source, a NUL, then a text to match when the source compiles. Invariant: a
// rejection has a reason.

#include <cstdlib>

#include "pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\0');
  std::string_view source = input.substr(0, cut);
  std::string_view text = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  auto compiled = compile_pattern(source);
  if (auto* pattern = std::get_if<Pattern>(&compiled)) {
    pattern->matches(text);
  } else if (std::get<std::string>(compiled).empty()) {
    std::abort();
  }
  return 0;
}
