// Connection-protocol messages from the server (RFC 4254): global requests, channel opens and
// every message addressed to a channel, decoded as the mux and the channel decode them. The first
// input byte is the message type. Invariant: decoded data lies inside the payload; a decoder
// rejects a malformed message only with the SSH client's error.

#include <cstdlib>

#include "base/error.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/messages.hpp"

namespace {

using namespace quarnel;

void check_inside(wire::ByteView data, wire::ByteView payload) {
  if (!data.empty() &&
      (data.data() < payload.data() || data.data() + data.size() > payload.data() + payload.size()))
    std::abort();
}

void decode(wire::ByteView payload) {
  namespace msg = ssh::msg;
  switch (payload[0]) {
    case msg::global_request: ssh::decode_global_request(payload); break;
    case msg::channel_open: ssh::decode_channel_open(payload); break;
    case msg::channel_open_confirmation: ssh::decode_channel_open_confirmation(payload); break;
    case msg::channel_open_failure: ssh::decode_channel_open_failure(payload); break;
    case msg::channel_window_adjust: ssh::decode_channel_window_adjust(payload); break;
    case msg::channel_data: check_inside(ssh::decode_channel_data(payload).data, payload); break;
    case msg::channel_extended_data:
      check_inside(ssh::decode_channel_extended_data(payload).data, payload);
      break;
    case msg::channel_request:
      if (auto m = ssh::decode_channel_request(payload).message) m->debug();
      break;
    default: ssh::decode_recipient(payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // the transport rejects an empty payload before dispatching
  try {
    decode(quarnel::wire::ByteView(data, size));
  } catch (const quarnel::Error&) {}
  return 0;
}
