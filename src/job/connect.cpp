/*
 * Brings up a logged-in SSH connection and then an SFTP client on one channel of it.
 * open_ssh_connection passes a HostKeyPin to ssh::connect and tries a single password login;
 * start_sftp_client then works on the connection this yields. A rejected login or a refused
 * subsystem ends in a thrown Error.
 */
#include "job/connect.hpp"

#include <asio/this_coro.hpp>

#include "base/error.hpp"
#include "console/console.hpp"
#include "crypto/crypto.hpp"

namespace quarnel {

std::string host_key_fingerprint(wire::ByteView ed25519_public_key) {
  // The algorithm name goes in before the key; hashing the key bytes alone would give a different
  // fingerprint.
  wire::Bytes blob;
  wire::Writer writer(blob);
  writer.string(std::string_view("ssh-ed25519"));
  writer.string(ed25519_public_key);
  return crypto::base64_unpadded(crypto::digest(crypto::HashAlg::Sha256, blob));
}

bool HostKeyPin::verify_host_key(wire::ByteView ed25519_public_key) {
  // With no fingerprint set, the test short-circuits and the key is not hashed.
  return !fingerprint_ || host_key_fingerprint(ed25519_public_key) == *fingerprint_;
}

asio::awaitable<SshConnection> open_ssh_connection(const Target& target,
                                                   std::optional<std::string> fingerprint,
                                                   const std::string& username,
                                                   std::string& password) {
  // Declared outside the block so that it outlives the password guard, whose scope ends before the
  // announcement below.
  SshConnection connection;
  {
    // The one login is the password's only use: it is wiped as soon as the login is answered,
    // refused or failed, or the connection fails before it.
    const crypto::CleanseOnExit wipe_password(password);
    auto config = std::make_shared<const ssh::ClientConfig>();
    auto host_key = std::make_unique<HostKeyPin>(std::move(fingerprint));
    connection =
        co_await ssh::connect(config, target.host.text(), target.port, std::move(host_key));
    // Throwing inside the block lets unwinding run the guard, so a rejected password is wiped too.
    if (!co_await connection->authenticate_password(username, password))
      throw Error::message("Incorrect username/password");
  }
  console::err("Connected to " + target.display() + " successfully\n");
  co_return connection;
}

asio::awaitable<SftpClient> start_sftp_client(ssh::Connection& connection,
                                              const std::string& subsystem) {
  std::unique_ptr<ssh::Channel> channel = co_await connection.open_session();
  co_await channel->request_subsystem(subsystem);
  console::err("SFTP subsystem requested on channel " + std::to_string(channel->local_id()) + "\n");

  // Only the first message is judged; data that arrives first still belongs to the SFTP stream.
  std::optional<ssh::ChannelMessage> pending;
  if (std::optional<ssh::ChannelMessage> first = co_await channel->next_message()) {
    if (first->kind == ssh::ChannelMessage::Kind::Failure) {
      throw Error::message("SFTP subsystem failed to initialize");
    }
    console::err("SFTP subsystem reply: " + first->debug() + "\n");
    // A reply of another kind is logged and dropped. Data is handed to into_stream below, or the
    // SFTP client would miss its first bytes. If no message comes at all, pending stays empty and
    // the start still goes ahead.
    if (first->kind == ssh::ChannelMessage::Kind::Data) pending = std::move(first);
  }
  auto stream = channel->into_stream(std::move(pending));
  co_return co_await sftp::start(co_await asio::this_coro::executor, std::move(stream));
}

}  // namespace quarnel
