#pragma once
// A two-way ordered byte stream: what the SFTP client runs over (an SSH channel, or a pipe pair in
// tests).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarnel::wire {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into `into`; returns 0 at end of stream. Throws quarnel::Error.
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  // Writes all of `bytes`. Throws quarnel::Error.
  virtual asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quarnel::wire
