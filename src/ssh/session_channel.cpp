// The program's session channel: thin handles over the connection layer's ChannelState.
#include "ssh/session_channel.hpp"

#include "ssh/channel.hpp"

namespace quarnel::ssh {

namespace {

// The channel as a byte stream: data in order, 0 at EOF or CLOSE.
class ChannelStream final : public wire::ByteStream {
 public:
  // Both shared pointers are taken by value and moved in, so the stream co-owns the connection and
  // the channel state with the handle it came from.
  ChannelStream(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
      : connection_(std::move(connection)), state_(std::move(state)) {}

  // Not a coroutine itself: it passes on the awaitable of ChannelState::read(), so the memory
  // behind `into` must stay valid until the caller's co_await has finished.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return state_->read(into);
  }

  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    return state_->write(bytes);
  }

 private:
  // No method here uses it; holding it keeps the Connection alive at least as long as the stream.
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ChannelState> state_;
};

class SessionChannel final : public Channel {
 public:
  SessionChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
      : connection_(std::move(connection)), state_(std::move(state)) {}

  std::uint32_t local_id() const override { return state_->local_id(); }

  // As an asio coroutine it does nothing until awaited; it then finishes without waiting for the
  // server's answer.
  asio::awaitable<void> request_subsystem(std::string name) override {
    state_->request_subsystem(name);
    co_return;
  }

  asio::awaitable<std::optional<ChannelMessage>> next_message() override {
    return state_->next_message();
  }

  // `pending` goes back to the state before the stream exists, so it is in place ahead of the
  // first read_some(). The pointers are copied, not moved: handle and stream then share one
  // ChannelState.
  std::unique_ptr<wire::ByteStream> into_stream(std::optional<ChannelMessage> pending) override {
    state_->into_stream(std::move(pending));
    return std::make_unique<ChannelStream>(connection_, state_);
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ChannelState> state_;
};

}  // namespace

std::unique_ptr<Channel> make_session_channel(std::shared_ptr<Connection> connection,
                                              std::shared_ptr<ChannelState> state) {
  return std::make_unique<SessionChannel>(std::move(connection), std::move(state));
}

}  // namespace quarnel::ssh
