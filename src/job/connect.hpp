#pragma once
// The SSH connection with its host-key check and login, and the SFTP session on one channel.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "cli/target.hpp"
#include "sftp/client.hpp"
#include "ssh/client.hpp"
#include "wire/codec.hpp"

namespace quarnel {

// SHA-256 of the ssh-ed25519 key blob in base64 without padding: OpenSSH's SHA256 fingerprint
// without its "SHA256:" tag.
std::string host_key_fingerprint(wire::ByteView ed25519_public_key);

// Accepts any key when no fingerprint was given; otherwise only the key whose fingerprint equals
// it byte for byte.
class HostKeyPin : public ssh::HostKeyCheck {
 public:
  explicit HostKeyPin(std::optional<std::string> fingerprint)
      : fingerprint_(std::move(fingerprint)) {}
  bool verify_host_key(wire::ByteView ed25519_public_key) override;

 private:
  std::optional<std::string> fingerprint_;
};

using SshConnection = std::shared_ptr<ssh::Connection>;
using SftpClient = std::shared_ptr<sftp::Client>;

// Connects, checks the host key, logs in once with the password and announces the connection.
// `password` is the caller's one copy of it: its bytes are wiped as soon as the login is answered,
// refused or failed, or the connection fails before it, and before the announcement.
asio::awaitable<SshConnection> open_ssh_connection(const Target& target,
                                                   std::optional<std::string> fingerprint,
                                                   const std::string& username,
                                                   std::string& password);

// Opens the session channel, requests the subsystem, judges its first reply and starts SFTP on it.
asio::awaitable<SftpClient> start_sftp_client(ssh::Connection& connection,
                                              const std::string& subsystem);

}  // namespace quarnel
