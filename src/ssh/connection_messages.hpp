#pragma once
// Connection-protocol messages (RFC 4254): the ones the server sends, decoded without touching
// any state (the mux and the channel act on the result), and the ones we send, encoded.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ssh/channel_message.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// Each decoder takes a whole payload, message type byte first (at least that byte), and reads it
// with the sticky reader: a missing field reads as zero or empty unless the decoder says it
// throws. Bytes after the last field are ignored. Views in a decoded message point into the
// payload. Each encoder replaces the contents of `out` with the payload, reusing its capacity.

// SSH_MSG_GLOBAL_REQUEST (section 4).
struct GlobalRequest {
  std::string_view name;
  bool want_reply = false;
};
GlobalRequest decode_global_request(wire::ByteView payload);
// SSH_MSG_REQUEST_FAILURE (section 4): the answer to every global request that wants one.
void encode_request_failure(wire::Bytes& out);

// SSH_MSG_CHANNEL_OPEN (section 5.1).
struct ChannelOpen {
  std::string_view type;
  std::uint32_t sender = 0;
  std::uint32_t window = 0;
  std::uint32_t max_packet = 0;
};
ChannelOpen decode_channel_open(wire::ByteView payload);
void encode_channel_open(wire::Bytes& out, std::string_view type, std::uint32_t sender,
                         std::uint32_t window, std::uint32_t max_packet);

// The recipient channel that every message addressed to a channel starts with (sections 5 and
// 6): SSH_MSG_CHANNEL_OPEN_CONFIRMATION to SSH_MSG_CHANNEL_FAILURE. EOF, CLOSE, SUCCESS and
// FAILURE carry nothing else.
std::uint32_t decode_recipient(wire::ByteView payload);

// SSH_MSG_CHANNEL_OPEN_CONFIRMATION (section 5.1). Throws Inconsistent when a field is missing.
struct ChannelOpenConfirmation {
  std::uint32_t recipient = 0;
  std::uint32_t sender = 0;
  std::uint32_t window = 0;
  std::uint32_t max_packet = 0;
};
ChannelOpenConfirmation decode_channel_open_confirmation(wire::ByteView payload);

// SSH_MSG_CHANNEL_OPEN_FAILURE (section 5.1); we send it with an empty language tag.
struct ChannelOpenFailure {
  std::uint32_t recipient = 0;
  std::uint32_t reason = 0;
  std::string_view description;
};
ChannelOpenFailure decode_channel_open_failure(wire::ByteView payload);
void encode_channel_open_failure(wire::Bytes& out, std::uint32_t recipient, std::uint32_t reason,
                                 std::string_view description);

// SSH_MSG_CHANNEL_WINDOW_ADJUST (section 5.2).
struct ChannelWindowAdjust {
  std::uint32_t recipient = 0;
  std::uint32_t bytes = 0;
};
ChannelWindowAdjust decode_channel_window_adjust(wire::ByteView payload);
void encode_channel_window_adjust(wire::Bytes& out, std::uint32_t recipient, std::uint32_t bytes);

// SSH_MSG_CHANNEL_DATA (section 5.2). Throws Inconsistent when a field is missing.
struct ChannelData {
  std::uint32_t recipient = 0;
  wire::ByteView data;
};
ChannelData decode_channel_data(wire::ByteView payload);
void encode_channel_data(wire::Bytes& out, std::uint32_t recipient, wire::ByteView data);

// SSH_MSG_CHANNEL_EXTENDED_DATA (section 5.2). Throws Inconsistent when a field is missing.
struct ChannelExtendedData {
  std::uint32_t recipient = 0;
  std::uint32_t code = 0;  // the data type
  wire::ByteView data;
};
ChannelExtendedData decode_channel_extended_data(wire::ByteView payload);

// SSH_MSG_CHANNEL_CLOSE (section 5.3).
void encode_channel_close(wire::Bytes& out, std::uint32_t recipient);

// SSH_MSG_CHANNEL_REQUEST (sections 6.5 to 6.10). Of the requests a server sends on a session
// channel, exit-status, exit-signal and xon-xoff become `message`, for the program to read.
struct ChannelRequest {
  std::uint32_t recipient = 0;
  std::string_view name;
  bool want_reply = false;
  std::optional<ChannelMessage> message;
};
ChannelRequest decode_channel_request(wire::ByteView payload);
// "subsystem" with want-reply (section 6.5).
void encode_subsystem_request(wire::Bytes& out, std::uint32_t recipient, std::string_view name);

// SSH_MSG_CHANNEL_FAILURE (section 5.4).
void encode_channel_failure(wire::Bytes& out, std::uint32_t recipient);

}  // namespace quarnel::ssh
