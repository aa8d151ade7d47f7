#pragma once
// Bytes from hexadecimal text as published test vectors print them (spaces between groups allowed).

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/codec.hpp"

namespace quarnel::testing {

inline wire::Bytes hex(std::string_view text) {
  wire::Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace quarnel::testing
