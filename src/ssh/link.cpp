#include "ssh/link.hpp"

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quarnel::ssh {
namespace {

class TcpLink final : public Link {
 public:
  explicit TcpLink(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    // Writes straight from the caller must never block the thread; without this mode every write
    // waits for write().
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    writes_now_ = !ec;
  }

  asio::any_io_executor executor() override { return socket_.get_executor(); }

  std::size_t write_now(wire::ByteView bytes) override {
    if (!writes_now_) return 0;
    asio::error_code ec;
    std::size_t n = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    return ec ? 0 : n;
  }

  // Not coroutines: the transport awaits Asio's operation itself, with no frame in between.
  asio::awaitable<std::size_t> write(wire::ByteView bytes) override {
    return asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                             asio::use_awaitable);
  }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return socket_.async_read_some(asio::buffer(into.data(), into.size()), asio::use_awaitable);
  }

  void close() override {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
  bool writes_now_ = false;  // the socket is non-blocking
};

}  // namespace

std::unique_ptr<Link> make_tcp_link(asio::ip::tcp::socket socket) {
  return std::make_unique<TcpLink>(std::move(socket));
}

}  // namespace quarnel::ssh
