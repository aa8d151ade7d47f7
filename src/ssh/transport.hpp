#pragma once
// The transport task (RFC 4253): one coroutine owns the socket's read side, reads packets,
// runs every key exchange (the first one with the host-key check, later ones started by either
// side) and dispatches all other messages; a second coroutine writes. send() encrypts at once
// into the outgoing buffer, so messages leave in the order they were sent; while a key exchange
// runs, everything but key-exchange messages is held and sent under the new keys.

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "ssh/client.hpp"
#include "ssh/negotiate.hpp"
#include "ssh/packet.hpp"
#include "ssh/signal.hpp"

namespace quarnel::ssh {

// What the transport knows of one channel we opened (RFC 4254 section 5).
struct ChannelState {
  explicit ChannelState(std::uint32_t id, const asio::any_io_executor& ex)
      : local_id(id), changed(ex) {}

  std::uint32_t local_id;
  std::uint32_t remote_id = 0;
  std::uint32_t remote_window = 0;      // bytes we may still send
  std::uint32_t remote_max_packet = 0;  // largest data payload the server takes
  std::optional<ChannelMessage> open_result;  // Open or OpenFailure
  std::deque<ChannelMessage> messages;  // before into_stream()
  bool stream = false;                  // data goes to `input`, other messages are dropped
  wire::Bytes input;                    // stream mode: received data not yet read
  std::size_t input_pos = 0;
  std::uint32_t unacknowledged = 0;     // data consumed since our last WINDOW_ADJUST
  std::uint64_t local_window = 0;       // data the server may still send (our window)
  bool eof = false;                     // EOF or CLOSE received
  bool ended = false;                   // no more messages: CLOSE, open failure, connection gone
  bool close_sent = false;
  Signal changed;
};

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  Transport(asio::ip::tcp::socket socket, std::shared_ptr<const ClientConfig> config,
            std::unique_ptr<Handler> handler, std::string client_ident, std::string server_ident);
  ~Transport();

  // Starts the reader, writer and rekey tasks with bytes already read past the identification,
  // and sends our KEXINIT.
  void start(wire::ByteView leftover);
  // Returns once the first key exchange is done; otherwise throws the task's error, or
  // "Disconnect" when it ended without one.
  asio::awaitable<void> wait_ready();
  // Ends the connection (closing the socket); waiters see the end.
  void close();

  bool is_closed() const { return closed_; }
  const std::optional<Error>& failure() const { return error_; }
  const ClientConfig& config() const { return *config_; }

  // Sends one payload; throws "SendError" once the connection has ended.
  void send(wire::ByteView payload);
  // CHANNEL_DATA without allocating per packet.
  void send_channel_data(std::uint32_t remote_id, wire::ByteView data);

  // Replies to our SERVICE_REQUEST and USERAUTH_REQUEST (RFC 4252), in order; nullopt once the
  // connection has ended. Banners are not delivered.
  asio::awaitable<std::optional<wire::Bytes>> next_auth_reply();

  // Registers a channel under the lowest free local number from 2.
  std::shared_ptr<ChannelState> new_channel();
  // Acknowledges consumed data with WINDOW_ADJUST once half the window is used.
  void consumed(ChannelState& channel, std::size_t bytes);

 private:
  asio::awaitable<void> run_reader();
  asio::awaitable<void> run_writer();
  asio::awaitable<void> run_rekey_timer();
  asio::awaitable<wire::ByteView> next_packet();
  asio::awaitable<wire::ByteView> next_kex_packet(std::uint8_t type);
  asio::awaitable<void> run_kex(wire::Bytes server_kexinit);
  void send_kexinit();
  void flush_out();
  void maybe_rekey();
  void dispatch(wire::ByteView packet);
  void dispatch_channel(std::uint8_t type, wire::ByteView packet);
  void take_window(ChannelState& channel, std::size_t bytes);
  void deliver(ChannelState& channel, ChannelMessage message);
  void finish(std::optional<Error> error);

  asio::ip::tcp::socket socket_;
  std::shared_ptr<const ClientConfig> config_;
  std::unique_ptr<Handler> handler_;
  std::string client_ident_, server_ident_;
  PacketReader reader_;
  PacketWriter writer_;
  wire::Bytes read_buffer_;
  wire::Bytes out_, writing_;  // encrypted bytes waiting / being written
  bool direct_writes_ = false;  // the socket is non-blocking: send() may write at once
  wire::Bytes scratch_;        // payload under construction
  std::deque<wire::Bytes> held_;  // payloads held during a key exchange

  wire::Bytes our_kexinit_;
  bool kexinit_sent_ = false;  // a key exchange runs from our KEXINIT to our NEWKEYS
  bool first_kex_done_ = false;
  bool strict_kex_ = false;
  bool delayed_compression_ = false;
  wire::Bytes session_id_;
  wire::Bytes first_host_key_;
  std::chrono::steady_clock::time_point last_kex_;
  asio::steady_timer rekey_timer_;

  std::deque<wire::Bytes> auth_replies_;
  std::map<std::uint32_t, std::shared_ptr<ChannelState>> channels_;

  bool closed_ = false;
  std::optional<Error> error_;
  Signal changed_;       // ready, auth replies, end of connection
  Signal write_ready_;   // bytes in out_
};

}  // namespace quarnel::ssh
