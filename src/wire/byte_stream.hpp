#pragma once
// A two-way ordered byte stream: what the SFTP client runs over (an SSH channel, or a pipe pair in
// tests).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.hpp"

namespace quarnel::wire {

// A failure of the stream itself, such as a write after the stream has ended, which the stream's
// user reports in its own terms. Where nobody does, it reads as an IO error.
class StreamError : public Error {
 public:
  explicit StreamError(IoError io) : Error(Error::io(io)), io_(std::move(io)) {}
  const IoError& io() const { return io_; }

 private:
  IoError io_;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into `into`; returns 0 at end of stream. Throws quarnel::Error: a
  // StreamError for the stream's own failure, the error of the layer below as it is.
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  // Writes all of `bytes`. Throws as read_some().
  virtual asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quarnel::wire
