#pragma once
// Connection-protocol messages the server sends (RFC 4254), decoded without touching any state:
// the transport looks the channel up and acts on the result. Missing fields read as zero or
// empty (the sticky reader); `complete` says whether any was missing.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ssh/client.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// Each decoder takes a whole payload, message type byte first (at least that byte).

// SSH_MSG_GLOBAL_REQUEST (section 4).
struct GlobalRequest {
  std::string_view name;
  bool want_reply = false;
};
GlobalRequest decode_global_request(wire::ByteView payload);

// SSH_MSG_CHANNEL_OPEN (section 5.1) from the server; only the sender channel is needed to
// refuse it.
struct ChannelOpen {
  std::string_view type;
  std::uint32_t sender = 0;
};
ChannelOpen decode_channel_open(wire::ByteView payload);

// A message addressed to one of our channels: OPEN_CONFIRMATION to FAILURE (sections 5 and 6).
struct ChannelPacket {
  std::uint8_t type = 0;
  std::uint32_t recipient = 0;
  bool complete = true;
  std::uint32_t sender = 0, max_packet = 0;  // OPEN_CONFIRMATION
  std::uint32_t window = 0;  // OPEN_CONFIRMATION: initial window; WINDOW_ADJUST: bytes to add
  std::uint32_t code = 0;    // OPEN_FAILURE: reason code; EXTENDED_DATA: data type code
  wire::ByteView data;       // DATA, EXTENDED_DATA; points into the payload
  // CHANNEL_REQUEST (sections 6.8 and 6.10): exit-status, exit-signal and xon-xoff become their
  // message; any other name asks to be refused when it wants a reply.
  std::optional<ChannelMessage> request;
  bool refuse = false;
};
ChannelPacket decode_channel_packet(wire::ByteView payload);

}  // namespace quarnel::ssh
