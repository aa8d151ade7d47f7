#pragma once
// A session channel (RFC 4254 sections 5 and 6) as the connection layer keeps it: its messages in
// order or its data as a byte stream, and its flow control.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "ssh/channel_message.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/transport.hpp"
#include "wire/codec.hpp"
#include "wire/signal.hpp"

namespace quarnel::ssh {

// One channel we opened. The mux hands it every message the server addresses to it, which it
// decodes and acts on; the program's handles read and write through the rest. All flow control is
// here: the server's window paces our writes, and what the program reads is acknowledged with
// WINDOW_ADJUST.
//
// Two modes. At first each message is queued for next_message(). After into_stream(), data goes
// to one input buffer read by read(), EOF and CLOSE end it, and other messages are dropped.
class ChannelState {
 public:
  ChannelState(Transport& transport, std::uint32_t local_id);
  ~ChannelState();
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  std::uint32_t local_id() const { return local_id_; }
  // No more messages: CLOSE or OPEN_FAILURE came, or the connection ended.
  bool ended() const { return ended_; }

  // Returns once the server confirmed the channel. Throws ChannelOpenFailure(reason), or
  // Disconnect when the connection ended first.
  asio::awaitable<void> opened();

  // Handles one message the server sent for this channel (sections 5 and 6: OPEN_CONFIRMATION to
  // FAILURE). Throws Inconsistent for a malformed message or data past the window. In stream
  // mode, data runs the stream's reader before this returns.
  void handle(wire::ByteView payload);
  // The connection ended: every waiter sees the end.
  void connection_ended();

  // SSH_MSG_CHANNEL_REQUEST "subsystem" with want-reply. Throws SendError once the channel ended.
  void request_subsystem(std::string_view name);
  // Message mode: the next message; nullopt once the channel ended.
  asio::awaitable<std::optional<ChannelMessage>> next_message();
  // Switches to stream mode. `pending` is a message already taken by next_message() whose data
  // must still reach the stream's reader (a Data message), or nullopt.
  void into_stream(std::optional<ChannelMessage> pending);
  // Stream mode: reads at least one byte; 0 at EOF or CLOSE, or when the connection ended without
  // an error; otherwise the connection's error is thrown.
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> into);
  // Sends all of `bytes` as CHANNEL_DATA, cut to the server's packet size and paced by its
  // window. Throws the connection's error, or BrokenPipe once the channel is closed.
  asio::awaitable<void> write(wire::ByteView bytes);

 private:
  // The server's messages, one handler each.
  void on_open_confirmation(const ChannelOpenConfirmation& m);
  void on_open_failure(const ChannelOpenFailure& m);  // ends the channel
  void on_window_adjust(const ChannelWindowAdjust& m);
  void on_data(const ChannelData& m);
  void on_extended_data(const ChannelExtendedData& m);
  void on_close();  // ends the channel, answering with our CLOSE
  void on_request(ChannelRequest m);

  // Flow control (section 5.2).
  void take_window(std::size_t bytes);
  void consumed(std::size_t bytes);
  std::size_t sendable(std::size_t wanted) const;

  void deliver(ChannelMessage message);
  void send();  // the payload in out_

  Transport& transport_;
  const std::uint32_t local_id_;
  const std::uint32_t window_size_;  // the window we grant, as opened
  std::uint32_t remote_id_ = 0;
  std::uint32_t remote_max_packet_ = 0;  // largest data payload the server takes
  bool opened_ = false;
  std::optional<OpenFailureReason> refused_;
  bool eof_ = false;    // EOF or CLOSE received
  bool ended_ = false;  // no more messages: CLOSE, open failure, connection gone

  std::deque<ChannelMessage> messages_;  // message mode
  bool stream_ = false;
  wire::Bytes input_;  // stream mode: received data not yet read
  std::size_t input_pos_ = 0;

  std::uint32_t remote_window_ = 0;   // bytes we may still send
  std::uint64_t local_window_;        // bytes the server may still send
  std::uint32_t unacknowledged_ = 0;  // bytes read since our last WINDOW_ADJUST
  std::size_t credited_ = 0;          // stream input that next_message() already acknowledged

  wire::Bytes out_;  // the payload being sent
  wire::Signal changed_;
};

}  // namespace quarnel::ssh
