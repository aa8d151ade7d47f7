// The TCP link: address, connection and the socket's reads and writes, with every system error
// turned into the program's IO error here.
#include "ssh/link.hpp"

#include <asio/connect.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/platform_netdb.hpp"
#include "ssh/errors.hpp"

namespace quarnel::ssh {

std::exception_ptr link_detail::failure(const asio::error_code& ec, bool reading) {
  if (!ec || (reading && ec == asio::error::eof)) return nullptr;
  return std::make_exception_ptr(io_error(ec));
}

namespace {

using asio::ip::tcp;

class TcpLink final : public Link {
 public:
  explicit TcpLink(tcp::socket socket) : socket_(std::move(socket)) {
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

  asio::awaitable<std::size_t> write(wire::ByteView bytes) override {
    return write_to(socket_, bytes);
  }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return read_some_from(socket_, into);
  }

  void close() override {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
  bool writes_now_ = false;  // the socket is non-blocking
};

// Asio hands an empty name to getaddrinfo as a null pointer, which means the local host; the
// system resolver's own answer for "" is wanted instead. No lookup happens for an empty name, so
// asking directly does not hold the thread.
std::vector<tcp::endpoint> resolve_empty_name(std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  int rc = ::getaddrinfo("", std::to_string(port).c_str(), &hints, &answer);
#ifdef _WIN32
  // The answer is a Win32 error number (WSAHOST_NOT_FOUND, ...), with the system's text.
  if (rc != 0) throw Error::io(IoError::from_errno(rc));
#else
  if (rc == EAI_SYSTEM) throw Error::io(IoError::from_errno(errno));
#endif
  if (rc != 0) throw resolver_error(rc);
  std::vector<tcp::endpoint> out;
  for (addrinfo* a = answer; a; a = a->ai_next) {
    tcp::endpoint endpoint;
    if (a->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
    endpoint.resize(a->ai_addrlen);
    out.push_back(endpoint);
  }
  freeaddrinfo(answer);
  return out;
}

// An IPv4 or IPv6 literal is the only candidate; anything else goes to the system resolver.
asio::awaitable<std::vector<tcp::endpoint>> candidates(const std::string& host,
                                                       std::uint16_t port) {
  std::vector<tcp::endpoint> out;
  asio::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    out.emplace_back(literal, port);
    co_return out;
  }
  if (host.empty()) co_return resolve_empty_name(port);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto results = co_await resolver.async_resolve(host, std::to_string(port),
                                                 tcp::resolver::numeric_service,
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw io_error(ec);
  for (const auto& entry : results) out.push_back(entry.endpoint());
  co_return out;
}

}  // namespace

asio::awaitable<std::unique_ptr<Link>> connect_tcp_link(const std::string& host,
                                                        std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints = co_await candidates(host, port);
  if (endpoints.empty())
    throw Error::io(IoError::custom("InvalidInput", "could not resolve to any address"));
  asio::error_code last;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(executor);
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, last));
    if (last) continue;
    socket.set_option(tcp::no_delay(true), last);
    if (last) continue;
    co_return std::make_unique<TcpLink>(std::move(socket));
  }
  throw io_error(last);
}

}  // namespace quarnel::ssh
