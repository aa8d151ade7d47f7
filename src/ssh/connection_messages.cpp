#include "ssh/connection_messages.hpp"

#include "ssh/messages.hpp"

namespace quarnel::ssh {

GlobalRequest decode_global_request(wire::ByteView payload) {
  wire::Reader r(payload.subspan(1));
  GlobalRequest m;
  m.name = r.text();
  m.want_reply = r.boolean();
  return m;
}

ChannelOpen decode_channel_open(wire::ByteView payload) {
  wire::Reader r(payload.subspan(1));
  ChannelOpen m;
  m.type = r.text();
  m.sender = r.u32();
  return m;
}

namespace {

ChannelMessage message(ChannelMessage::Kind kind) {
  ChannelMessage m;
  m.kind = kind;
  return m;
}

void decode_channel_request(wire::Reader& r, ChannelPacket& p) {
  using Kind = ChannelMessage::Kind;
  auto name = r.text();
  bool want_reply = r.boolean();
  if (name == "exit-status") {
    p.request = message(Kind::ExitStatus);
    p.request->exit_status = r.u32();
  } else if (name == "exit-signal") {
    p.request = message(Kind::ExitSignal);
    p.request->signal_name = std::string(r.text());
    p.request->core_dumped = r.boolean();
    p.request->error_message = std::string(r.text());
    p.request->lang_tag = std::string(r.text());
  } else if (name == "xon-xoff") {
    p.request = message(Kind::XonXoff);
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

}  // namespace quarnel::ssh
