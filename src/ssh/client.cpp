// connect(): address, TCP, identification exchange, first key exchange; the connection facade
// with password login (RFC 4252) and session channels (RFC 4254), which owns the transport and
// the mux above it (session_channel.hpp's Lifeline).

#include "ssh/client.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <array>
#include <cerrno>
#include <cstring>

#include "crypto/crypto.hpp"
#include "base/platform_netdb.hpp"
#include "ssh/errors.hpp"
#include "ssh/ident.hpp"
#include "ssh/link.hpp"
#include "ssh/messages.hpp"
#include "ssh/session_channel.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth.hpp"

namespace quarnel::ssh {
namespace {

using asio::ip::tcp;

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

// An IPv4 or IPv6 literal is the only candidate; anything else goes to the system resolver,
// whose answers are tried in order. The last failure is reported.
asio::awaitable<tcp::socket> connect_tcp(const std::string& host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> candidates;
  asio::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    candidates.emplace_back(literal, port);
  } else if (host.empty()) {
    candidates = resolve_empty_name(port);
  } else {
    tcp::resolver resolver(executor);
    try {
      auto results = co_await resolver.async_resolve(host, std::to_string(port),
                                                     tcp::resolver::numeric_service,
                                                     asio::use_awaitable);
      for (const auto& entry : results) candidates.push_back(entry.endpoint());
    } catch (const std::system_error& e) {
      throw io_error(e.code());
    }
  }
  if (candidates.empty())
    throw Error::io(IoError::custom("InvalidInput", "could not resolve to any address"));
  std::error_code last;
  for (const auto& endpoint : candidates) {
    tcp::socket socket(executor);
    try {
      co_await socket.async_connect(endpoint, asio::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      co_return socket;
    } catch (const std::system_error& e) {
      last = e.code();
    }
  }
  throw io_error(last);
}

// RFC 4253 section 4.2: ours first, then the server's lines until its identification. Returns
// the identification and leaves any bytes that followed it in `leftover`.
asio::awaitable<std::string> exchange_identification(Link& link, const std::string& ours,
                                                     wire::Bytes& leftover) {
  std::string line = ours + "\r\n";
  try {
    co_await link.write(wire::as_bytes(line));
  } catch (const std::system_error& e) {
    throw io_error(e.code());
  }
  IdentReader reader;
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    std::size_t n = 0;
    try {
      n = co_await link.read_some(buffer);
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::eof) throw error(Kind::Disconnect);
      throw io_error(e.code());
    }
    std::size_t used = reader.feed(wire::ByteView(buffer.data(), n));
    if (reader.identification()) {
      leftover.assign(buffer.begin() + used, buffer.begin() + n);
      co_return *reader.identification();
    }
  }
}

class ClientConnection final : public Connection {
 public:
  explicit ClientConnection(std::shared_ptr<Transport> transport)
      : lifeline_(std::make_shared<Lifeline>(std::move(transport))) {}

  asio::awaitable<bool> authenticate_password(std::string_view user,
                                              std::string_view password) override {
    Transport& t = *lifeline_->transport;
    wire::Bytes request;  // the one buffer the password is written to
    const crypto::CleanseOnExit wipe(request);
    encode_service_request(request, "ssh-userauth");
    t.send(request);
    encode_password_request(request, user, "ssh-connection", password);
    co_return co_await login(t, lifeline_->userauth, request);
  }

  asio::awaitable<std::unique_ptr<Channel>> open_session() override {
    Transport& t = *lifeline_->transport;
    if (t.is_closed()) throw error(Kind::Disconnect);
    auto state = co_await lifeline_->mux.open_session();
    co_return make_channel(lifeline_, std::move(state));
  }

 private:
  // Waits for SERVICE_ACCEPT, sends the one USERAUTH_REQUEST, and reads its answer. Replies of
  // other kinds are skipped; the end of the connection answers false.
  static asio::awaitable<bool> login(Transport& t, UserauthReplies& replies,
                                     const wire::Bytes& request) {
    for (;;) {
      auto reply = co_await replies.next();
      if (!reply) co_return connection_lost(t);
      if ((*reply)[0] == msg::service_accept) break;
    }
    if (t.is_closed()) co_return connection_lost(t);
    t.send(request);
    for (;;) {
      auto reply = co_await replies.next();
      if (!reply) co_return connection_lost(t);
      if ((*reply)[0] == msg::userauth_success) co_return true;
      // A request to change an expired password is a refusal: there is one attempt, and the
      // server would otherwise wait for a second request forever.
      if ((*reply)[0] == msg::userauth_failure || (*reply)[0] == msg::userauth_passwd_changereq)
        co_return false;
    }
  }

  // The connection ended before an answer. Lost (is_connection_lost): the answer is false. Failed:
  // that error is thrown, since someone may be tampering with the connection and a refused
  // password would be a false report.
  static bool connection_lost(const Transport& t) {
    const std::optional<Error>& failure = t.failure();
    if (failure && !is_connection_lost(*failure)) throw *failure;
    return false;
  }

  std::shared_ptr<Lifeline> lifeline_;
};

}  // namespace

asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::string host, std::uint16_t port,
                                                     std::unique_ptr<Handler> handler) {
  tcp::socket socket = co_await connect_tcp(host, port);
  co_return co_await connect(std::move(config), make_tcp_link(std::move(socket)),
                             std::move(handler));
}

asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::unique_ptr<Link> link,
                                                     std::unique_ptr<Handler> handler) {
  std::string ours = "SSH-2.0-" + config->software_version;
  wire::Bytes leftover;
  std::string theirs = co_await exchange_identification(*link, ours, leftover);
  auto transport = std::make_shared<Transport>(std::move(link), std::move(config),
                                               std::move(handler), ours, theirs);
  auto connection = std::make_shared<ClientConnection>(transport);
  transport->start(leftover);
  co_await transport->wait_ready();
  co_return connection;
}

}  // namespace quarnel::ssh
