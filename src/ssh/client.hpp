#pragma once
// The SSH client facade (RFC 4251-4254): connect with a fixed configuration and a host-key
// callback, one password login, session channels. The transport runs as a background coroutine
// that owns the socket; callers talk to it through queues.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/channel_message.hpp"
#include "ssh/client_config.hpp"
#include "wire/byte_stream.hpp"

namespace quarnel::ssh {

class Link;  // ssh/link.hpp

class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint32_t local_id() const = 0;
  // SSH_MSG_CHANNEL_REQUEST "subsystem" with want-reply. Throws a SendError if the connection is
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
  // method is not allowed, or when the connection ended first. Throws a SendError when the
  // request cannot be handed to the transport. Both texts must outlive the await; the request
  // that carries them is wiped once the attempt is over, however it ends.
  virtual asio::awaitable<bool> authenticate_password(std::string_view user,
                                                      std::string_view password) = 0;
  // Opens a "session" channel (local numbers from 2). Throws ChannelOpenFailure(reason) or
  // Disconnect.
  virtual asio::awaitable<std::unique_ptr<Channel>> open_session() = 0;
};

// Resolves and connects (IPv4/IPv6 literal, else the system resolver, candidates in order, last
// error reported), exchanges identifications, runs the first key exchange with `host_key`'s
// check, and returns once the transport is encrypted. Throws quarnel::Error.
asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::string host, std::uint16_t port,
                                                     std::unique_ptr<HostKeyCheck> host_key);

// The same over a link already connected to the server (tests run it over pipes).
asio::awaitable<std::shared_ptr<Connection>> connect(std::shared_ptr<const ClientConfig> config,
                                                     std::unique_ptr<Link> link,
                                                     std::unique_ptr<HostKeyCheck> host_key);

}  // namespace quarnel::ssh
