#include "ssh/mux.hpp"

#include "ssh/channel.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/errors.hpp"
#include "ssh/messages.hpp"
#include "ssh/transport.hpp"

namespace quarnel::ssh {

asio::awaitable<std::shared_ptr<ChannelState>> Mux::open_session() {
  std::uint32_t id = 2;
  while (channels_.count(id)) ++id;
  auto channel = std::make_shared<ChannelState>(transport_, id);
  channels_[id] = channel;
  const ClientConfig& config = transport_.config();
  encode_channel_open(out_, "session", id, config.window_size, config.max_packet_size);
  transport_.send(out_);
  co_await channel->opened();
  co_return channel;
}

bool Mux::dispatch(wire::ByteView payload) {
  switch (payload[0]) {
    case msg::global_request:
      if (decode_global_request(payload).want_reply) {
        encode_request_failure(out_);
        transport_.send(out_);
      }
      return true;
    case msg::request_success:
    case msg::request_failure:
      return true;
    case msg::channel_open:
      refuse_channel_open(payload);
      return true;
    default:
      if (payload[0] < msg::channel_open_confirmation || payload[0] > msg::channel_failure)
        return false;
      dispatch_channel(payload);
      return true;
  }
}

// The server may not open channels to us (no forwarding, no agent).
void Mux::refuse_channel_open(wire::ByteView payload) {
  constexpr std::uint32_t administratively_prohibited = 1;
  encode_channel_open_failure(out_, decode_channel_open(payload).sender,
                              administratively_prohibited, "channel open refused");
  transport_.send(out_);
}

void Mux::dispatch_channel(wire::ByteView payload) {
  ChannelPacket p = decode_channel_packet(payload);
  auto it = channels_.find(p.recipient);
  if (it == channels_.end()) return;  // a channel we already closed
  // Held here: a handler may end the connection, which empties the table.
  std::shared_ptr<ChannelState> channel = it->second;
  auto require_complete = [&] {
    if (!p.complete) throw error(Kind::Inconsistent);
  };
  switch (p.type) {
    case msg::channel_open_confirmation:
      require_complete();
      channel->on_open_confirmation(p.sender, p.window, p.max_packet);
      return;
    case msg::channel_open_failure:
      channels_.erase(it);
      channel->on_open_failure(p.code);
      return;
    case msg::channel_window_adjust:
      channel->on_window_adjust(p.window);
      return;
    case msg::channel_data:
      require_complete();
      channel->on_data(p.data);  // last: the reader may have ended the connection
      return;
    case msg::channel_extended_data:
      require_complete();
      channel->on_extended_data(p.code, p.data);
      return;
    case msg::channel_eof:
      channel->on_eof();
      return;
    case msg::channel_close:
      channels_.erase(it);
      channel->on_close();
      return;
    case msg::channel_request:
      channel->on_request(std::move(p.request), p.refuse);
      return;
    case msg::channel_success:
      channel->on_success();
      return;
    case msg::channel_failure:
      channel->on_failure();
      return;
  }
}

void Mux::end() {
  for (auto& [id, channel] : channels_) channel->on_connection_end();
  channels_.clear();
}

}  // namespace quarnel::ssh
