#include "ssh/channel.hpp"

#include <algorithm>
#include <cstring>

#include "escape.hpp"
#include "ssh/errors.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {

std::string to_string(OpenFailureReason reason) {
  switch (reason) {
    case OpenFailureReason::AdministrativelyProhibited: return "AdministrativelyProhibited";
    case OpenFailureReason::ConnectFailed: return "ConnectFailed";
    case OpenFailureReason::UnknownChannelType: return "UnknownChannelType";
    case OpenFailureReason::ResourceShortage: return "ResourceShortage";
    case OpenFailureReason::Unknown: break;
  }
  return "Unknown";
}

namespace {

// Data as a list of byte values: [0, 0, 0, 5, 2].
std::string bytes_debug(const wire::Bytes& data) {
  std::string out = "[";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(data[i]);
  }
  return out + "]";
}

std::string fields(const char* name,
                   std::initializer_list<std::pair<const char*, std::string>> values) {
  std::string out = std::string(name) + " {";
  const char* sep = " ";
  for (const auto& [field, value] : values) {
    out += sep;
    out += field;
    out += ": ";
    out += value;
    sep = ", ";
  }
  return out + " }";
}

std::string flag(bool v) { return v ? "true" : "false"; }

}  // namespace

std::string ChannelMessage::debug() const {
  using std::to_string;
  switch (kind) {
    case Kind::Open:
      return fields("Open", {{"id", "ChannelId(" + to_string(id) + ")"},
                             {"max_packet_size", to_string(max_packet_size)},
                             {"window_size", to_string(window_size)}});
    case Kind::OpenFailure: return "OpenFailure(" + ssh::to_string(reason) + ")";
    case Kind::Data: return fields("Data", {{"data", bytes_debug(data)}});
    case Kind::ExtendedData:
      return fields("ExtendedData", {{"data", bytes_debug(data)}, {"ext", to_string(ext)}});
    case Kind::Eof: return "Eof";
    case Kind::Close: return "Close";
    case Kind::WindowAdjusted: return fields("WindowAdjusted", {{"new_size", to_string(new_size)}});
    case Kind::Success: return "Success";
    case Kind::Failure: return "Failure";
    case Kind::ExitStatus: return fields("ExitStatus", {{"exit_status", to_string(exit_status)}});
    case Kind::ExitSignal:
      return fields("ExitSignal", {{"signal_name", debug_quote(signal_name)},
                                   {"core_dumped", flag(core_dumped)},
                                   {"error_message", debug_quote(error_message)},
                                   {"lang_tag", debug_quote(lang_tag)}});
    case Kind::XonXoff: return fields("XonXoff", {{"client_can_do", flag(client_can_do)}});
  }
  return "Unknown";
}

namespace {

// The channel as a byte stream: data in order, 0 at EOF or CLOSE; writes cut to the server's
// maximum packet and paced by its window (RFC 4254 section 5.2).
class ChannelStream final : public wire::ByteStream {
 public:
  // The first `acknowledged` bytes of the input were already counted for the window (a message
  // taken by next_message() before the stream was made).
  ChannelStream(std::shared_ptr<Lifeline> lifeline, std::shared_ptr<ChannelState> state,
                std::size_t acknowledged)
      : lifeline_(std::move(lifeline)), state_(std::move(state)), acknowledged_(acknowledged) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    ChannelState& c = *state_;
    while (c.input_pos == c.input.size() && !c.eof && !c.ended) co_await c.changed.wait();
    if (c.input_pos == c.input.size()) {
      auto& transport = *lifeline_->transport;
      if (!c.eof && transport.failure()) throw *transport.failure();
      co_return 0;
    }
    std::size_t n = std::min(into.size(), c.input.size() - c.input_pos);
    std::memcpy(into.data(), c.input.data() + c.input_pos, n);
    c.input_pos += n;
    if (c.input_pos == c.input.size()) {
      c.input.clear();
      c.input_pos = 0;
    }
    std::size_t credit = std::min(n, acknowledged_);
    acknowledged_ -= credit;
    if (n > credit) lifeline_->transport->consumed(c, n - credit);
    co_return n;
  }

  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    ChannelState& c = *state_;
    auto& transport = *lifeline_->transport;
    while (!bytes.empty()) {
      while (c.remote_window == 0 && !c.ended) co_await c.changed.wait();
      if (c.ended || c.close_sent) {
        if (transport.failure()) throw *transport.failure();
        throw wire::StreamError(IoError::custom("BrokenPipe", "the channel is closed"));
      }
      std::size_t n = std::min<std::size_t>(
          {bytes.size(), c.remote_window, std::max<std::uint32_t>(c.remote_max_packet, 1)});
      transport.send_channel_data(c.remote_id, bytes.first(n));
      c.remote_window -= static_cast<std::uint32_t>(n);
      bytes = bytes.subspan(n);
    }
  }

 private:
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<ChannelState> state_;
  std::size_t acknowledged_;
};

class SessionChannel final : public Channel {
 public:
  SessionChannel(std::shared_ptr<Lifeline> lifeline, std::shared_ptr<ChannelState> state)
      : lifeline_(std::move(lifeline)), state_(std::move(state)) {}

  std::uint32_t local_id() const override { return state_->local_id; }

  asio::awaitable<void> request_subsystem(std::string name) override {
    if (state_->ended) throw error("SendError");
    wire::Bytes payload;
    wire::Writer w(payload);
    w.byte(msg::channel_request);
    w.u32(state_->remote_id);
    w.string(std::string_view("subsystem"));
    w.boolean(true);
    w.string(std::string_view(name));
    lifeline_->transport->send(payload);
    co_return;
  }

  asio::awaitable<std::optional<ChannelMessage>> next_message() override {
    ChannelState& c = *state_;
    while (c.messages.empty() && !c.ended) co_await c.changed.wait();
    if (c.messages.empty()) co_return std::nullopt;
    ChannelMessage m = std::move(c.messages.front());
    c.messages.pop_front();
    if (m.kind == ChannelMessage::Kind::Data) lifeline_->transport->consumed(c, m.data.size());
    co_return m;
  }

  std::unique_ptr<wire::ByteStream> into_stream(std::optional<ChannelMessage> pending) override {
    ChannelState& c = *state_;
    std::deque<ChannelMessage> queued;
    std::size_t acknowledged = 0;
    if (pending) {
      if (pending->kind == ChannelMessage::Kind::Data) acknowledged = pending->data.size();
      queued.push_back(std::move(*pending));
    }
    for (auto& m : c.messages) queued.push_back(std::move(m));
    c.messages.clear();
    c.stream = true;
    std::size_t dropped = 0;
    for (auto& m : queued) {
      if (c.eof) break;
      switch (m.kind) {
        case ChannelMessage::Kind::Data:
          c.input.insert(c.input.end(), m.data.begin(), m.data.end());
          break;
        case ChannelMessage::Kind::ExtendedData:
          dropped += m.data.size();
          break;
        case ChannelMessage::Kind::Eof:
        case ChannelMessage::Kind::Close:
          c.eof = true;
          break;
        default:
          break;
      }
    }
    if (dropped && !c.ended) lifeline_->transport->consumed(c, dropped);
    return std::make_unique<ChannelStream>(lifeline_, state_, acknowledged);
  }

 private:
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<ChannelState> state_;
};

}  // namespace

std::unique_ptr<Channel> make_channel(std::shared_ptr<Lifeline> lifeline,
                                      std::shared_ptr<ChannelState> state) {
  return std::make_unique<SessionChannel>(std::move(lifeline), std::move(state));
}

}  // namespace quarnel::ssh
