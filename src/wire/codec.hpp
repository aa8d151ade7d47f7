#pragma once
// SSH wire encoding (RFC 4251 section 5): the one codec shared by the ssh and sftp layers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::wire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The uint32 at p, big-endian (section 5), and its inverse: the one place a uint32 is laid out,
// inline for the packet path, which reads and writes lengths at fixed places in its buffers.
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Appends encoded values to a caller-owned buffer.
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void byte(std::uint8_t v);
  void boolean(bool v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void string(ByteView v);
  void string(std::string_view v);
  // v is an unsigned big-endian magnitude; leading zeros are dropped, a 0x00 added when the
  // top bit is set.
  void mpint(ByteView v);
  void name_list(std::string_view comma_separated);
  void raw(ByteView v);

  Bytes& buffer() { return out_; }

 private:
  Bytes& out_;
};

// Reads values from a view. Sticky: after the first short read ok() is false and every later
// read yields zero or empty. Views returned point into the input.
class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}

  std::uint8_t byte();
  bool boolean();
  std::uint32_t u32();
  std::uint64_t u64();
  ByteView string();
  std::string_view text() { return as_text(string()); }
  ByteView mpint();  // the magnitude bytes as sent (sign byte included)
  std::vector<std::string> name_list();
  ByteView raw(std::size_t n);
  ByteView rest();

  bool ok() const { return ok_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  // Everything read, nothing short, nothing left over.
  bool done() const { return ok_ && remaining() == 0; }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quarnel::wire
