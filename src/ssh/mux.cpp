/*
 * Keeps the table of our channels in step with the server's messages. open_session() registers a
 * channel and waits on it, while dispatch() passes incoming messages to the channel they name; a
 * channel leaves the table once it reports that it ended. Outgoing payloads are built in the
 * shared out_ and sent straight after.
 */
#include "ssh/mux.hpp"

#include "ssh/channel.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/errors.hpp"
#include "ssh/messages.hpp"
#include "ssh/transport.hpp"

namespace quarnel::ssh {

asio::awaitable<std::shared_ptr<ChannelState>> Mux::open_session() {
  // With 2 and 4 in the table this stops at 3; an ended channel's number becomes free again.
  std::uint32_t id = 2;
  while (channels_.count(id)) ++id;
  auto channel = std::make_shared<ChannelState>(transport_, id);
  // Registered before the request goes out: deliver_to_channel() drops messages for numbers it
  // cannot find, so the server's answer would otherwise be lost.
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
    case msg::request_failure: return true;
    case msg::channel_open: refuse_channel_open(payload); return true;
    default:
      // 91 to 100 go to a channel; 83 or 101, for example, returns false.
      if (payload[0] < msg::channel_open_confirmation || payload[0] > msg::channel_failure)
        return false;
      deliver_to_channel(payload);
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

void Mux::deliver_to_channel(wire::ByteView payload) {
  std::uint32_t id = decode_recipient(payload);
  auto it = channels_.find(id);
  if (it == channels_.end()) return;  // a channel we already closed
  // Held for the call: the channel goes from the table once it has ended.
  std::shared_ptr<ChannelState> channel = it->second;
  channel->handle(payload);
  if (channel->ended()) channels_.erase(id);
}

void Mux::end() {
  // A caller of open_session() may still hold a channel after the table lets go of it, so each is
  // told first.
  for (auto& [id, channel] : channels_) channel->connection_ended();
  channels_.clear();
}

}  // namespace quarnel::ssh
