#pragma once
// The SSH client facade (RFC 4251-4254): connect with a fixed configuration and a host-key
// callback, one password login, session channels. The transport runs as a background coroutine
// that owns the socket; callers talk to it through queues.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wire/byte_stream.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

class Link;  // ssh/link.hpp

struct ClientConfig {
  std::string software_version = "quarnel_0.1.0";  // identification: "SSH-2.0-" + this
  std::uint64_t rekey_bytes_sent = 1073741824;
  std::uint64_t rekey_bytes_received = 1073741824;
  std::chrono::seconds rekey_time{3600};
  std::uint32_t window_size = 2097152;
  std::uint32_t max_packet_size = 32768;
  std::string kex_algorithms =
      "curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
      "diffie-hellman-group1-sha1,ext-info-c,kex-strict-c-v00@openssh.com";
  std::string host_key_algorithms = "ssh-ed25519";
  std::string ciphers =
      "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
  // No "none": a session without integrity would let anyone on the path rewrite removal requests.
  std::string macs =
      "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,"
      "hmac-sha1-etm@openssh.com,hmac-sha1";
  std::string compression = "none,zlib,zlib@openssh.com";
};

// The program's answers to the client's events. Only the host-key check is the program's own.
class Handler {
 public:
  virtual ~Handler() = default;
  // Called once, during the first key exchange, with the server's Ed25519 public key (32 bytes).
  virtual bool verify_host_key(wire::ByteView ed25519_public_key) = 0;
};

// A message the server sent for one channel (RFC 4254).
enum class OpenFailureReason { AdministrativelyProhibited, ConnectFailed, UnknownChannelType,
                               ResourceShortage, Unknown };
std::string to_string(OpenFailureReason reason);

struct ChannelMessage {
  enum class Kind { Open, OpenFailure, Data, ExtendedData, Eof, Close, WindowAdjusted, Success,
                    Failure, ExitStatus, ExitSignal, XonXoff };
  Kind kind;
  // Fields used by the kinds that carry them.
  std::uint32_t id = 0, max_packet_size = 0, window_size = 0;  // Open
  OpenFailureReason reason = OpenFailureReason::Unknown;     // OpenFailure
  wire::Bytes data;                                           // Data, ExtendedData
  std::uint32_t ext = 0;                                      // ExtendedData
  std::uint32_t new_size = 0;                                 // WindowAdjusted
  std::uint32_t exit_status = 0;                              // ExitStatus
  std::string signal_name, error_message, lang_tag;           // ExitSignal
  bool core_dumped = false;                                   // ExitSignal
  bool client_can_do = false;                                 // XonXoff

  // Success, WindowAdjusted { new_size: 32768 }, OpenFailure(ConnectFailed), ...
  std::string debug() const;
};

class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint32_t local_id() const = 0;
  // SSH_MSG_CHANNEL_REQUEST "subsystem" with want-reply. Throws "SendError" if the connection is
  // gone.
  virtual asio::awaitable<void> request_subsystem(std::string name) = 0;
  // The next message for this channel; nullopt once the channel's queue has ended.
  virtual asio::awaitable<std::optional<ChannelMessage>> next_message() = 0;
  // The channel as a byte stream. `pending` is a message already taken by next_message() whose
  // data must still reach the stream's reader (a Data message), or nullopt.
  virtual std::unique_ptr<wire::ByteStream> into_stream(std::optional<ChannelMessage> pending) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // One password attempt (RFC 4252 section 8): true when accepted; false when refused, when the
  // method is not allowed, or when the connection ended first. Throws "SendError" when the
  // request cannot be handed to the transport. Both texts must outlive the await; the request
  // that carries them is wiped once the attempt is over, however it ends.
  virtual asio::awaitable<bool> authenticate_password(std::string_view user,
                                                      std::string_view password) = 0;
  // Opens a "session" channel (local numbers from 2). Throws ChannelOpenFailure(reason) or
  // Disconnect.
  virtual asio::awaitable<std::unique_ptr<Channel>> open_session() = 0;
};

// Resolves and connects (IPv4/IPv6 literal, else the system resolver, candidates in order, last
// error reported), exchanges identifications, runs the first key exchange with the handler's
// host-key check, and returns once the transport is encrypted. Throws quarnel::Error.
asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::string host, std::uint16_t port,
                                                     std::unique_ptr<Handler> handler);

// The same over a link already connected to the server (tests run it over pipes).
asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::unique_ptr<Link> link,
                                                     std::unique_ptr<Handler> handler);

}  // namespace quarnel::ssh
