// connect(): the link, the identification exchange and the first key exchange, which leave the
// client's connection (ssh/client_connection.hpp) ready for the login.

#include "ssh/client.hpp"

#include <array>

#include "ssh/client_connection.hpp"
#include "ssh/errors.hpp"
#include "ssh/ident.hpp"
#include "ssh/link.hpp"
#include "ssh/transport.hpp"

namespace quarnel::ssh {
namespace {

// RFC 4253 section 4.2: ours first, then the server's lines until its identification. Returns
// the identification and leaves any bytes that followed it in `leftover`.
asio::awaitable<std::string> exchange_identification(Link& link, const std::string& ours,
                                                     wire::Bytes& leftover) {
  std::string line = ours + "\r\n";
  co_await link.write(wire::as_bytes(line));
  IdentReader reader;
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    std::size_t n = co_await link.read_some(buffer);
    if (n == 0) throw error(Kind::Disconnect);
    std::size_t used = reader.feed(wire::ByteView(buffer.data(), n));
    if (reader.identification()) {
      leftover.assign(buffer.begin() + used, buffer.begin() + n);
      co_return *reader.identification();
    }
  }
}

}  // namespace

asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::string host, std::uint16_t port,
                                                     std::unique_ptr<HostKeyCheck> host_key) {
  std::unique_ptr<Link> link = co_await connect_tcp_link(host, port);
  co_return co_await connect(std::move(config), std::move(link), std::move(host_key));
}

asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::unique_ptr<Link> link,
                                                     std::unique_ptr<HostKeyCheck> host_key) {
  std::string ours = "SSH-2.0-" + config->software_version;
  wire::Bytes leftover;
  std::string theirs = co_await exchange_identification(*link, ours, leftover);
  auto transport = std::make_shared<Transport>(std::move(link), std::move(config),
                                               std::move(host_key), ours, theirs);
  auto connection = std::make_shared<ClientConnection>(transport);
  transport->start(leftover, connection);
  co_await transport->wait_ready();
  co_return connection;
}

}  // namespace quarnel::ssh
