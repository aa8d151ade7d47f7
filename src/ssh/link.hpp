#pragma once
// The byte stream the SSH transport runs over (RFC 4253 section 4: reliable, ordered, both ways):
// a TCP socket in the program, a pipe pair in tests. The transport calls it once per batch of
// packets, never per byte.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "wire/codec.hpp"

namespace quarnel::ssh {

class Link {
 public:
  virtual ~Link() = default;

  virtual asio::any_io_executor executor() = 0;
  // Writes what the link takes at once, without waiting, and returns how much: 0 when it would
  // have to wait, or on a failure, which the next write() reports. A link that cannot write
  // without waiting always answers 0, leaving every write to write().
  virtual std::size_t write_now(wire::ByteView bytes) = 0;
  // Writes all of `bytes` and returns their count. Throws std::system_error.
  virtual asio::awaitable<std::size_t> write(wire::ByteView bytes) = 0;
  // Reads at least one byte. Throws std::system_error, with asio::error::eof at the end of the
  // stream.
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  // Ends both directions; operations under way complete with an error.
  virtual void close() = 0;
};

// A connected TCP socket as a link.
std::unique_ptr<Link> make_tcp_link(asio::ip::tcp::socket socket);

}  // namespace quarnel::ssh
