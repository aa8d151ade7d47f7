#pragma once
// The byte stream the SSH transport runs over (RFC 4253 section 4: reliable, ordered, both ways):
// a TCP socket in the program, a pipe pair in tests. The transport calls it once per batch of
// packets, never per byte. A link reports its failures as quarnel's IO errors: the operating
// system's error codes become the program's error here, and nowhere else in the SSH client.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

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
  // Writes all of `bytes` and returns their count. Throws quarnel::Error (an IO error).
  virtual asio::awaitable<std::size_t> write(wire::ByteView bytes) = 0;
  // Reads at least one byte; 0 at the end of the stream. Throws quarnel::Error (an IO error).
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  // Ends both directions; operations under way fail.
  virtual void close() = 0;
};

// Resolves and connects (an IPv4 or IPv6 literal, else the system resolver, whose answers are
// tried in order; the last failure is reported), with TCP_NODELAY. Throws quarnel::Error.
asio::awaitable<std::unique_ptr<Link>> connect_tcp_link(const std::string& host,
                                                        std::uint16_t port);

// ---- for the links' own operations ----

namespace link_detail {

// The failure an operation's completion code stands for, as the program's IO error; none when it
// succeeded, or when `reading` and the stream ended (the read returns 0).
std::exception_ptr failure(const asio::error_code& ec, bool reading);

// Asio's operation `start(handler)`, which completes with (error code, byte count), awaited with
// no coroutine frame of its own: the handler hands the awaiting coroutine the converted failure.
template <typename Start>
asio::awaitable<std::size_t> await_bytes(Start start, bool reading) {
  return asio::async_initiate<const asio::use_awaitable_t<>&,
                              void(std::exception_ptr, std::size_t)>(
      [reading](auto handler, Start start) {
        std::move(start)([handler = std::move(handler), reading](const asio::error_code& ec,
                                                                 std::size_t n) mutable {
          std::move(handler)(failure(ec, reading), n);
        });
      },
      asio::use_awaitable, std::move(start));
}

}  // namespace link_detail

// Link::read_some() and Link::write() over an Asio stream: what every link implements them with.
template <typename Stream>
asio::awaitable<std::size_t> read_some_from(Stream& stream, std::span<std::uint8_t> into) {
  return link_detail::await_bytes(
      [&stream, into](auto handler) {
        stream.async_read_some(asio::buffer(into.data(), into.size()), std::move(handler));
      },
      true);
}

template <typename Stream>
asio::awaitable<std::size_t> write_to(Stream& stream, wire::ByteView bytes) {
  return link_detail::await_bytes(
      [&stream, bytes](auto handler) {
        asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), std::move(handler));
      },
      false);
}

}  // namespace quarnel::ssh
