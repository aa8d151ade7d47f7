/*
 * Converts connection-protocol payloads to and from plain structs, holding no state between calls.
 * Encoders begin with start, which empties the buffer and writes the type byte, then append fields
 * in wire order; decoders begin with fields, which skips that byte, and read in the same order.
 * The order of the statements is therefore the wire format. Only the confirmation, data and
 * extended data decoders end with require_complete.
 */
#include "ssh/connection_messages.hpp"

#include "ssh/errors.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {

namespace {

// A writer for a fresh payload of type `type` in `out`.
wire::Writer start(wire::Bytes& out, std::uint8_t type) {
  // The writer appends, so without this the previous message would stay in front of the new one.
  out.clear();
  wire::Writer w(out);
  w.byte(type);
  return w;
}

// A reader of the fields after the type byte.
wire::Reader fields(wire::ByteView payload) { return wire::Reader(payload.subspan(1)); }

// One check after the last read is enough: the reader's failure sticks, so a field cut short early
// is still reported here.
void require_complete(const wire::Reader& r) {
  if (!r.ok()) throw error(Kind::Inconsistent);
}

}  // namespace

GlobalRequest decode_global_request(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  GlobalRequest m;
  m.name = r.text();
  // A payload that ends before this byte reads as false, so a truncated request asks for no reply.
  m.want_reply = r.boolean();
  return m;
}

void encode_request_failure(wire::Bytes& out) { start(out, msg::request_failure); }

ChannelOpen decode_channel_open(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  ChannelOpen m;
  m.type = r.text();
  m.sender = r.u32();
  m.window = r.u32();
  m.max_packet = r.u32();
  return m;
}

// With type "session" the payload is 24 bytes: 1 for the message type, 4 + 7 for the string and 3
// * 4 for the numbers.
void encode_channel_open(wire::Bytes& out, std::string_view type, std::uint32_t sender,
                         std::uint32_t window, std::uint32_t max_packet) {
  wire::Writer w = start(out, msg::channel_open);
  w.string(type);
  w.u32(sender);
  w.u32(window);
  w.u32(max_packet);
}

// A payload too short to hold the number gives 0, which the caller cannot tell from channel 0.
std::uint32_t decode_recipient(wire::ByteView payload) { return fields(payload).u32(); }

ChannelOpenConfirmation decode_channel_open_confirmation(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  ChannelOpenConfirmation m;
  m.recipient = r.u32();
  m.sender = r.u32();
  m.window = r.u32();
  m.max_packet = r.u32();
  // Without this, a confirmation cut off before max_packet would pass as one announcing a limit of
  // 0.
  require_complete(r);
  return m;
}

ChannelOpenFailure decode_channel_open_failure(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  ChannelOpenFailure m;
  m.recipient = r.u32();
  m.reason = r.u32();
  m.description = r.text();
  return m;
}

void encode_channel_open_failure(wire::Bytes& out, std::uint32_t recipient, std::uint32_t reason,
                                 std::string_view description) {
  wire::Writer w = start(out, msg::channel_open_failure);
  w.u32(recipient);
  w.u32(reason);
  w.string(description);
  w.string(std::string_view(""));
}

ChannelWindowAdjust decode_channel_window_adjust(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  ChannelWindowAdjust m;
  m.recipient = r.u32();
  m.bytes = r.u32();
  return m;
}

void encode_channel_window_adjust(wire::Bytes& out, std::uint32_t recipient, std::uint32_t bytes) {
  wire::Writer w = start(out, msg::channel_window_adjust);
  w.u32(recipient);
  w.u32(bytes);
}

ChannelData decode_channel_data(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  ChannelData m;
  m.recipient = r.u32();
  m.data = r.string();
  // A length prefix of 10 with 6 bytes behind it fails here instead of passing as empty data.
  require_complete(r);
  return m;
}

void encode_channel_data(wire::Bytes& out, std::uint32_t recipient, wire::ByteView data) {
  wire::Writer w = start(out, msg::channel_data);
  w.u32(recipient);
  w.string(data);
}

ChannelExtendedData decode_channel_extended_data(wire::ByteView payload) {
  wire::Reader r = fields(payload);
  ChannelExtendedData m;
  m.recipient = r.u32();
  m.code = r.u32();
  m.data = r.string();
  require_complete(r);
  return m;
}

// The recipient is the number the server gave the channel, not our own.
void encode_channel_close(wire::Bytes& out, std::uint32_t recipient) {
  start(out, msg::channel_close).u32(recipient);
}

// Reads the common fields, then lets the name choose the rest. Any other name leaves message
// empty, but recipient and want_reply are still set, so the caller can answer it.
ChannelRequest decode_channel_request(wire::ByteView payload) {
  using Kind = ChannelMessage::Kind;
  wire::Reader r = fields(payload);
  ChannelRequest m;
  m.recipient = r.u32();
  m.name = r.text();
  m.want_reply = r.boolean();
  if (m.name == "exit-status") {
    // Kind is ChannelMessage::Kind in this function and hides the error Kind used above.
    m.message = channel_message(Kind::ExitStatus);
    m.message->exit_status = r.u32();
  } else if (m.name == "exit-signal") {
    m.message = channel_message(Kind::ExitSignal);
    // The texts are copied, so message outlives the payload, unlike the name view.
    m.message->signal_name = std::string(r.text());
    m.message->core_dumped = r.boolean();
    m.message->error_message = std::string(r.text());
    m.message->lang_tag = std::string(r.text());
  } else if (m.name == "xon-xoff") {
    m.message = channel_message(Kind::XonXoff);
    m.message->client_can_do = r.boolean();
  }
  return m;
}

void encode_subsystem_request(wire::Bytes& out, std::uint32_t recipient, std::string_view name) {
  wire::Writer w = start(out, msg::channel_request);
  w.u32(recipient);
  w.string(std::string_view("subsystem"));
  w.boolean(true);
  w.string(name);
}

void encode_channel_failure(wire::Bytes& out, std::uint32_t recipient) {
  start(out, msg::channel_failure).u32(recipient);
}

}  // namespace quarnel::ssh
