#pragma once
// Connection-protocol messages (RFC 4254): the ones the server sends, decoded without touching
// any state (the connection layer looks the channel up and acts on the result), and the ones we
// send, encoded. Missing fields of a received message read as zero or empty (the sticky reader);
// `complete` says whether any was missing.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ssh/channel_message.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// Each decoder takes a whole payload, message type byte first (at least that byte). Each encoder
// replaces the contents of `out` with the payload, reusing its capacity.

// SSH_MSG_GLOBAL_REQUEST (section 4).
struct GlobalRequest {
  std::string_view name;
  bool want_reply = false;
};
GlobalRequest decode_global_request(wire::ByteView payload);
// SSH_MSG_REQUEST_FAILURE (section 4): the answer to every global request that wants one.
void encode_request_failure(wire::Bytes& out);

// SSH_MSG_CHANNEL_OPEN (section 5.1). From the server only the sender channel is needed, to
// refuse it.
struct ChannelOpen {
  std::string_view type;
  std::uint32_t sender = 0;
};
ChannelOpen decode_channel_open(wire::ByteView payload);
void encode_channel_open(wire::Bytes& out, std::string_view type, std::uint32_t sender,
                         std::uint32_t window, std::uint32_t max_packet);

// SSH_MSG_CHANNEL_OPEN_FAILURE (section 5.1) with an empty language tag.
void encode_channel_open_failure(wire::Bytes& out, std::uint32_t recipient, std::uint32_t reason,
                                 std::string_view description);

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

// SSH_MSG_CHANNEL_WINDOW_ADJUST (section 5.2).
void encode_channel_window_adjust(wire::Bytes& out, std::uint32_t recipient, std::uint32_t bytes);
// SSH_MSG_CHANNEL_DATA (section 5.2).
void encode_channel_data(wire::Bytes& out, std::uint32_t recipient, wire::ByteView data);
// SSH_MSG_CHANNEL_CLOSE (section 5.3).
void encode_channel_close(wire::Bytes& out, std::uint32_t recipient);
// SSH_MSG_CHANNEL_REQUEST "subsystem" with want-reply (section 6.5).
void encode_subsystem_request(wire::Bytes& out, std::uint32_t recipient, std::string_view name);
// SSH_MSG_CHANNEL_FAILURE (section 5.4).
void encode_channel_failure(wire::Bytes& out, std::uint32_t recipient);

}  // namespace quarnel::ssh
