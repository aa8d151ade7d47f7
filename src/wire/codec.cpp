// SSH wire encoding, RFC 4251 section 5.
#include "wire/codec.hpp"

#include <algorithm>

namespace quarnel::wire {

void Writer::byte(std::uint8_t v) { out_.push_back(v); }

void Writer::boolean(bool v) { out_.push_back(v ? 1 : 0); }

void Writer::u32(std::uint32_t v) {
  std::uint8_t bytes[4];
  store_u32(bytes, v);
  out_.insert(out_.end(), bytes, bytes + 4);
}

void Writer::u64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::string(ByteView v) {
  u32(static_cast<std::uint32_t>(v.size()));
  raw(v);
}

void Writer::string(std::string_view v) { string(as_bytes(v)); }

// Two's complement, big-endian, shortest form: zero is the empty string; a positive value whose
// top bit is set gets a leading zero byte so it does not read as negative.
void Writer::mpint(ByteView v) {
  auto first = std::find_if(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
  ByteView magnitude(first, v.end());
  bool pad = !magnitude.empty() && (magnitude[0] & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out_.push_back(0);
  raw(magnitude);
}

void Writer::name_list(std::string_view comma_separated) { string(comma_separated); }

void Writer::raw(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }

ByteView Reader::raw(std::size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return {};
  }
  ByteView v = in_.subspan(pos_, n);
  pos_ += n;
  return v;
}

std::uint8_t Reader::byte() {
  ByteView v = raw(1);
  return v.empty() ? 0 : v[0];
}

bool Reader::boolean() { return byte() != 0; }

std::uint32_t Reader::u32() {
  ByteView v = raw(4);
  return v.empty() ? 0 : load_u32(v.data());
}

std::uint64_t Reader::u64() {
  ByteView v = raw(8);
  std::uint64_t out = 0;
  for (std::uint8_t b : v) out = (out << 8) | b;
  return out;
}

ByteView Reader::string() {
  std::uint32_t n = u32();
  return raw(n);
}

ByteView Reader::mpint() { return string(); }

// Names are split on ','; an empty list is no names (RFC 4251 section 5).
std::vector<std::string> Reader::name_list() {
  std::string_view all = text();
  std::vector<std::string> names;
  if (!ok_ || all.empty()) return names;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = all.find(',', start);
    names.emplace_back(all.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

ByteView Reader::rest() { return raw(remaining()); }

}  // namespace quarnel::wire
