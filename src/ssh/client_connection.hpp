#pragma once
// The client's end of an SSH connection: owns the transport and the services above it, routes
// the services' messages between them, and is the program's Connection.

#include <memory>
#include <string_view>

#include "ssh/client.hpp"
#include "ssh/mux.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth.hpp"

namespace quarnel::ssh {

// The transport and, as its ServiceLayer, the login's replies and the mux. Every handle the
// program holds (this connection, a channel, a stream) keeps it, and the transport holds it for
// the length of each message it hands up; when the last one lets go, it closes the transport,
// which ends every channel and the transport's tasks, and then the services go. The transport's
// tasks keep the transport alive until they end.
class ClientConnection final : public Connection,
                               public ServiceLayer,
                               public std::enable_shared_from_this<ClientConnection> {
 public:
  // Made with make_shared, before the transport starts.
  explicit ClientConnection(std::shared_ptr<Transport> transport);
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;
  ~ClientConnection() { transport_->close(); }

  asio::awaitable<bool> authenticate_password(std::string_view user,
                                              std::string_view password) override;
  asio::awaitable<std::unique_ptr<Channel>> open_session() override;

  // The connection protocol's messages go to the mux, the rest to the login.
  bool dispatch(wire::ByteView payload) override;
  void end() override;

 private:
  asio::awaitable<bool> login(const wire::Bytes& request);
  bool connection_lost() const;

  const std::shared_ptr<Transport> transport_;
  // After the transport: made after it, and gone before it.
  UserauthReplies userauth_{transport_->executor()};
  Mux mux_{*transport_};
};

}  // namespace quarnel::ssh
