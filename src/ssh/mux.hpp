#pragma once
// The connection protocol's multiplexer (RFC 4254), in the transport's layer above: owns the table
// of our channels, opens them, and routes every connection-protocol message the server sends, to
// the channel it names or to the answer the client gives itself (global requests and channel
// opens are refused). The client's connection owns it next to the transport, which it must not
// outlive.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>

#include "ssh/transport.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

class ChannelState;

class Mux final {
 public:
  explicit Mux(Transport& transport) : transport_(transport) {}
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // Opens a "session" channel under the lowest free local number from 2. Throws
  // ChannelOpenFailure(reason), or Disconnect when the connection ends first.
  asio::awaitable<std::shared_ptr<ChannelState>> open_session();

  // Handles one message of the connection protocol's range (RFC 4250 section 4.1.2); false for a
  // message number this client does not know. A message for a channel is the channel's to
  // handle; one for a channel we no longer have is dropped.
  bool dispatch(wire::ByteView payload);

  // The connection ended: every channel ends, and the table empties.
  void end();

 private:
  void refuse_channel_open(wire::ByteView payload);
  void deliver_to_channel(wire::ByteView payload);

  Transport& transport_;
  std::map<std::uint32_t, std::shared_ptr<ChannelState>> channels_;
  wire::Bytes out_;  // the payload being sent
};

}  // namespace quarnel::ssh
