#include "ssh/channel.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/crypto.hpp"
#include "ssh/errors.hpp"
#include "ssh/messages.hpp"
#include "wire/byte_stream.hpp"

namespace quarnel::ssh {

ChannelState::ChannelState(Transport& transport, std::uint32_t local_id)
    : transport_(transport),
      local_id_(local_id),
      window_size_(transport.config().window_size),
      local_window_(window_size_),
      changed_(transport.executor()) {}

ChannelState::~ChannelState() { crypto::cleanse(out_); }

asio::awaitable<void> ChannelState::opened() {
  while (!opened_ && !ended_) co_await changed_.wait();
  if (refused_) throw error(Kind::ChannelOpenFailure, to_string(*refused_));
  if (!opened_) throw error(Kind::Disconnect);
}

void ChannelState::handle(wire::ByteView payload) {
  switch (payload[0]) {
    case msg::channel_open_confirmation:
      return on_open_confirmation(decode_channel_open_confirmation(payload));
    case msg::channel_open_failure: return on_open_failure(decode_channel_open_failure(payload));
    case msg::channel_window_adjust: return on_window_adjust(decode_channel_window_adjust(payload));
    case msg::channel_data: return on_data(decode_channel_data(payload));
    case msg::channel_extended_data: return on_extended_data(decode_channel_extended_data(payload));
    case msg::channel_eof: return deliver(channel_message(ChannelMessage::Kind::Eof));
    case msg::channel_close: return on_close();
    case msg::channel_request: return on_request(decode_channel_request(payload));
    case msg::channel_success: return deliver(channel_message(ChannelMessage::Kind::Success));
    case msg::channel_failure: return deliver(channel_message(ChannelMessage::Kind::Failure));
  }
}

void ChannelState::on_open_confirmation(const ChannelOpenConfirmation& m) {
  remote_id_ = m.sender;
  remote_window_ = m.window;
  remote_max_packet_ = m.max_packet;
  opened_ = true;
  changed_.notify();
}

void ChannelState::on_open_failure(const ChannelOpenFailure& m) {
  refused_ = m.reason >= 1 && m.reason <= 4 ? static_cast<OpenFailureReason>(m.reason - 1)
                                            : OpenFailureReason::Unknown;
  ended_ = true;
  changed_.notify();
}

void ChannelState::on_data(const ChannelData& m) {
  take_window(m.data.size());
  if (!stream_) {
    auto message = channel_message(ChannelMessage::Kind::Data);
    message.data.assign(m.data.begin(), m.data.end());
    deliver(std::move(message));
    return;
  }
  input_.insert(input_.end(), m.data.begin(), m.data.end());
  // The reader runs now, in this turn: an SFTP answer reaches its request, and the next request
  // goes out, before the transport reads the socket again.
  changed_.notify_now();
}

void ChannelState::on_extended_data(const ChannelExtendedData& m) {
  take_window(m.data.size());
  if (stream_) {
    consumed(m.data.size());  // dropped unread: give the window back at once
    return;
  }
  auto message = channel_message(ChannelMessage::Kind::ExtendedData);
  message.data.assign(m.data.begin(), m.data.end());
  message.ext = m.code;
  deliver(std::move(message));
}

void ChannelState::on_close() {
  deliver(channel_message(ChannelMessage::Kind::Close));
  eof_ = ended_ = true;
  encode_channel_close(out_, remote_id_);  // once: the mux forgets a channel that has ended
  send();
}

// Requests a server sends on a session channel (RFC 4254 sections 6.8 and 6.10): the ones the
// program may read are queued, any other is refused when it wants a reply.
void ChannelState::on_request(ChannelRequest m) {
  if (m.message) {
    deliver(std::move(*m.message));
    return;
  }
  if (m.want_reply) {
    encode_channel_failure(out_, remote_id_);
    send();
  }
}

void ChannelState::connection_ended() {
  ended_ = true;
  changed_.notify();
}

void ChannelState::deliver(ChannelMessage message) {
  if (stream_) {
    if (message.kind == ChannelMessage::Kind::Eof || message.kind == ChannelMessage::Kind::Close)
      eof_ = true;
  } else if (messages_.size() < max_queued_messages || message.kind == ChannelMessage::Kind::Data) {
    // Data is bounded by the window; other messages nobody reads are dropped past a bound.
    messages_.push_back(std::move(message));
  }
  changed_.notify();
}

void ChannelState::send() { transport_.send(out_); }

void ChannelState::request_subsystem(std::string_view name) {
  if (ended_) throw error(Kind::SendError);
  encode_subsystem_request(out_, remote_id_, name);
  send();
}

asio::awaitable<std::optional<ChannelMessage>> ChannelState::next_message() {
  while (messages_.empty() && !ended_) co_await changed_.wait();
  if (messages_.empty()) co_return std::nullopt;
  ChannelMessage m = std::move(messages_.front());
  messages_.pop_front();
  if (m.kind == ChannelMessage::Kind::Data) consumed(m.data.size());
  co_return m;
}

void ChannelState::into_stream(std::optional<ChannelMessage> pending) {
  std::deque<ChannelMessage> queued;
  if (pending) {
    if (pending->kind == ChannelMessage::Kind::Data) credited_ = pending->data.size();
    queued.push_back(std::move(*pending));
  }
  for (auto& m : messages_) queued.push_back(std::move(m));
  messages_.clear();
  stream_ = true;
  std::size_t dropped = 0;
  for (auto& m : queued) {
    if (eof_) break;
    switch (m.kind) {
      case ChannelMessage::Kind::Data:
        input_.insert(input_.end(), m.data.begin(), m.data.end());
        break;
      case ChannelMessage::Kind::ExtendedData: dropped += m.data.size(); break;
      case ChannelMessage::Kind::Eof:
      case ChannelMessage::Kind::Close: eof_ = true; break;
      default: break;
    }
  }
  if (dropped && !ended_) consumed(dropped);
}

asio::awaitable<std::size_t> ChannelState::read(std::span<std::uint8_t> into) {
  while (input_pos_ == input_.size() && !eof_ && !ended_) co_await changed_.wait();
  if (input_pos_ == input_.size()) {
    if (!eof_ && transport_.failure()) throw *transport_.failure();
    co_return 0;
  }
  std::size_t n = std::min(into.size(), input_.size() - input_pos_);
  std::memcpy(into.data(), input_.data() + input_pos_, n);
  input_pos_ += n;
  if (input_pos_ == input_.size()) {
    input_.clear();
    input_pos_ = 0;
  }
  std::size_t credit = std::min(n, credited_);
  credited_ -= credit;
  if (n > credit) consumed(n - credit);
  co_return n;
}

asio::awaitable<void> ChannelState::write(wire::ByteView bytes) {
  while (!bytes.empty()) {
    while (remote_window_ == 0 && !ended_) co_await changed_.wait();
    if (ended_) {
      if (transport_.failure()) throw *transport_.failure();
      throw wire::StreamError(IoError::custom("BrokenPipe", "the channel is closed"));
    }
    std::size_t n = sendable(bytes.size());
    encode_channel_data(out_, remote_id_, bytes.first(n));
    send();
    remote_window_ -= static_cast<std::uint32_t>(n);
    bytes = bytes.subspan(n);
  }
}

// ---- flow control (RFC 4254 section 5.2) ----

// Received data counts against the window we granted. A server that ignores it could make us
// buffer without bound; like OpenSSH, a small excess is tolerated.
void ChannelState::take_window(std::size_t bytes) {
  if (bytes > local_window_ + window_size_ / 10) throw error(Kind::Inconsistent);
  local_window_ -= std::min<std::uint64_t>(bytes, local_window_);
}

// Data the program has read is acknowledged once half the window is used.
void ChannelState::consumed(std::size_t bytes) {
  unacknowledged_ += static_cast<std::uint32_t>(bytes);
  if (unacknowledged_ < window_size_ / 2 || ended_ || transport_.is_closed()) return;
  encode_channel_window_adjust(out_, remote_id_, unacknowledged_);
  send();
  local_window_ += unacknowledged_;
  unacknowledged_ = 0;
}

// Flow control stays inside the client: OpenSSH adjusts a session's window just before it
// answers a request, and the program must see that answer first.
void ChannelState::on_window_adjust(const ChannelWindowAdjust& m) {
  std::uint64_t window = std::uint64_t(remote_window_) + m.bytes;
  remote_window_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(window, 0xffffffffu));
  changed_.notify();
}

std::size_t ChannelState::sendable(std::size_t wanted) const {
  return std::min<std::size_t>(
      {wanted, remote_window_, std::max<std::uint32_t>(remote_max_packet_, 1)});
}

}  // namespace quarnel::ssh
