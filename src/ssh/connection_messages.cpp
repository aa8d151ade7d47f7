#include "ssh/connection_messages.hpp"

#include "ssh/messages.hpp"

namespace quarnel::ssh {

namespace {

// A writer for a fresh payload of type `type` in `out`.
wire::Writer start(wire::Bytes& out, std::uint8_t type) {
  out.clear();
  wire::Writer w(out);
  w.byte(type);
  return w;
}

}  // namespace

GlobalRequest decode_global_request(wire::ByteView payload) {
  wire::Reader r(payload.subspan(1));
  GlobalRequest m;
  m.name = r.text();
  m.want_reply = r.boolean();
  return m;
}

void encode_request_failure(wire::Bytes& out) { start(out, msg::request_failure); }

ChannelOpen decode_channel_open(wire::ByteView payload) {
  wire::Reader r(payload.subspan(1));
  ChannelOpen m;
  m.type = r.text();
  m.sender = r.u32();
  return m;
}

void encode_channel_open(wire::Bytes& out, std::string_view type, std::uint32_t sender,
                         std::uint32_t window, std::uint32_t max_packet) {
  wire::Writer w = start(out, msg::channel_open);
  w.string(type);
  w.u32(sender);
  w.u32(window);
  w.u32(max_packet);
}

void encode_channel_open_failure(wire::Bytes& out, std::uint32_t recipient, std::uint32_t reason,
                                 std::string_view description) {
  wire::Writer w = start(out, msg::channel_open_failure);
  w.u32(recipient);
  w.u32(reason);
  w.string(description);
  w.string(std::string_view(""));
}

namespace {

void decode_channel_request(wire::Reader& r, ChannelPacket& p) {
  using Kind = ChannelMessage::Kind;
  auto name = r.text();
  bool want_reply = r.boolean();
  if (name == "exit-status") {
    p.request = channel_message(Kind::ExitStatus);
    p.request->exit_status = r.u32();
  } else if (name == "exit-signal") {
    p.request = channel_message(Kind::ExitSignal);
    p.request->signal_name = std::string(r.text());
    p.request->core_dumped = r.boolean();
    p.request->error_message = std::string(r.text());
    p.request->lang_tag = std::string(r.text());
  } else if (name == "xon-xoff") {
    p.request = channel_message(Kind::XonXoff);
    p.request->client_can_do = r.boolean();
  } else {
    p.refuse = want_reply;
  }
}

}  // namespace

ChannelPacket decode_channel_packet(wire::ByteView payload) {
  wire::Reader r(payload.subspan(1));
  ChannelPacket p;
  p.type = payload[0];
  p.recipient = r.u32();
  switch (p.type) {
    case msg::channel_open_confirmation:
      p.sender = r.u32();
      p.window = r.u32();
      p.max_packet = r.u32();
      break;
    case msg::channel_open_failure:
      p.code = r.u32();
      break;
    case msg::channel_window_adjust:
      p.window = r.u32();
      break;
    case msg::channel_data:
      p.data = r.string();
      break;
    case msg::channel_extended_data:
      p.code = r.u32();
      p.data = r.string();
      break;
    case msg::channel_request:
      decode_channel_request(r, p);
      break;
    default:
      break;
  }
  p.complete = r.ok();
  return p;
}

void encode_channel_window_adjust(wire::Bytes& out, std::uint32_t recipient, std::uint32_t bytes) {
  wire::Writer w = start(out, msg::channel_window_adjust);
  w.u32(recipient);
  w.u32(bytes);
}

void encode_channel_data(wire::Bytes& out, std::uint32_t recipient, wire::ByteView data) {
  wire::Writer w = start(out, msg::channel_data);
  w.u32(recipient);
  w.string(data);
}

void encode_channel_close(wire::Bytes& out, std::uint32_t recipient) {
  start(out, msg::channel_close).u32(recipient);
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
