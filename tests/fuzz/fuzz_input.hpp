#pragma once
// Splits one fuzzer input into the pieces a harness needs: control bytes first, then data.
// Running out of input yields zeros and empty views, so every input is usable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/codec.hpp"

namespace quarnel::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    std::uint8_t b = rest_[0];
    rest_ = rest_.subspan(1);
    return b;
  }
  wire::ByteView take(std::size_t n) {
    n = std::min(n, rest_.size());
    auto part = rest_.first(n);
    rest_ = rest_.subspan(n);
    return part;
  }
  wire::ByteView rest() { return take(rest_.size()); }
  bool empty() const { return rest_.empty(); }

 private:
  wire::ByteView rest_;
};

// The input cut at each NUL byte: arbitrary words for a command line.
inline std::vector<std::string> split_words(wire::ByteView bytes) {
  std::vector<std::string> words(1);
  for (auto b : bytes) {
    if (b == 0) words.emplace_back();
    else words.back().push_back(static_cast<char>(b));
  }
  return words;
}

}  // namespace quarnel::fuzz
