// The client's connection: password login (RFC 4252), session channels (RFC 4254), and the
// routing of the services' messages.
#include "ssh/client_connection.hpp"

#include "crypto/crypto.hpp"
#include "ssh/errors.hpp"
#include "ssh/messages.hpp"
#include "ssh/session_channel.hpp"

namespace quarnel::ssh {

ClientConnection::ClientConnection(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

asio::awaitable<bool> ClientConnection::authenticate_password(std::string_view user,
                                                              std::string_view password) {
  wire::Bytes request;  // the one buffer the password is written to
  const crypto::CleanseOnExit wipe(request);
  encode_service_request(request, "ssh-userauth");
  transport_->send(request);
  encode_password_request(request, user, "ssh-connection", password);
  co_return co_await login(request);
}

asio::awaitable<std::unique_ptr<Channel>> ClientConnection::open_session() {
  if (transport_->is_closed()) throw error(Kind::Disconnect);
  auto state = co_await mux_.open_session();
  co_return make_session_channel(shared_from_this(), std::move(state));
}

// Waits for SERVICE_ACCEPT, sends the one USERAUTH_REQUEST, and reads its answer. Replies of
// other kinds are skipped; the end of the connection answers false.
asio::awaitable<bool> ClientConnection::login(const wire::Bytes& request) {
  for (;;) {
    auto reply = co_await userauth_.next();
    if (!reply) co_return connection_lost();
    if ((*reply)[0] == msg::service_accept) break;
  }
  if (transport_->is_closed()) co_return connection_lost();
  transport_->send(request);
  for (;;) {
    auto reply = co_await userauth_.next();
    if (!reply) co_return connection_lost();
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
bool ClientConnection::connection_lost() const {
  const std::optional<Error>& failure = transport_->failure();
  if (failure && !is_connection_lost(*failure)) throw *failure;
  return false;
}

bool ClientConnection::dispatch(wire::ByteView payload) {
  return msg::connection_layer(payload[0]) ? mux_.dispatch(payload) : userauth_.dispatch(payload);
}

void ClientConnection::end() {
  mux_.end();
  userauth_.end();
}

}  // namespace quarnel::ssh
