// The facade's session channel: thin handles over the connection layer's ChannelState.
#include "ssh/session_channel.hpp"

#include "ssh/channel.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {

namespace {

// The channel as a byte stream: data in order, 0 at EOF or CLOSE.
class ChannelStream final : public wire::ByteStream {
 public:
  ChannelStream(std::shared_ptr<Lifeline> lifeline, std::shared_ptr<ChannelState> state)
      : lifeline_(std::move(lifeline)), state_(std::move(state)) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return state_->read(into);
  }

  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    return state_->write(bytes);
  }

 private:
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<ChannelState> state_;
};

class SessionChannel final : public Channel {
 public:
  SessionChannel(std::shared_ptr<Lifeline> lifeline, std::shared_ptr<ChannelState> state)
      : lifeline_(std::move(lifeline)), state_(std::move(state)) {}

  std::uint32_t local_id() const override { return state_->local_id(); }

  asio::awaitable<void> request_subsystem(std::string name) override {
    state_->request_subsystem(name);
    co_return;
  }

  asio::awaitable<std::optional<ChannelMessage>> next_message() override {
    return state_->next_message();
  }

  std::unique_ptr<wire::ByteStream> into_stream(std::optional<ChannelMessage> pending) override {
    state_->into_stream(std::move(pending));
    return std::make_unique<ChannelStream>(lifeline_, state_);
  }

 private:
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<ChannelState> state_;
};

}  // namespace

bool Lifeline::dispatch(wire::ByteView payload) {
  return msg::connection_layer(payload[0]) ? mux.dispatch(payload) : userauth.dispatch(payload);
}

void Lifeline::end() {
  mux.end();
  userauth.end();
}

std::unique_ptr<Channel> make_channel(std::shared_ptr<Lifeline> lifeline,
                                      std::shared_ptr<ChannelState> state) {
  return std::make_unique<SessionChannel>(std::move(lifeline), std::move(state));
}

}  // namespace quarnel::ssh
