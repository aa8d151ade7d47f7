// Connection-protocol messages from the server (RFC 4254): global requests, channel opens and
// every message addressed to a channel, decoded as the transport dispatches them. The first
// input byte is the message type. Invariant: decoded data lies inside the payload.

#include <cstdlib>

#include "ssh/connection_messages.hpp"
#include "ssh/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  if (size == 0) return 0;  // the transport rejects an empty payload before dispatching
  wire::ByteView payload(data, size);
  switch (data[0]) {
    case ssh::msg::global_request:
      ssh::decode_global_request(payload);
      break;
    case ssh::msg::channel_open:
      ssh::decode_channel_open(payload);
      break;
    default: {
      auto p = ssh::decode_channel_packet(payload);
      if (!p.data.empty() && (p.data.data() < data || p.data.data() + p.data.size() > data + size))
        std::abort();
      if (p.request) p.request->debug();
    }
  }
  return 0;
}
