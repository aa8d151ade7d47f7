#pragma once
// The transport task (RFC 4253): one coroutine owns the link's read side, reads packets, runs
// every key exchange (the first one with the host-key check, later ones started by either side),
// handles the transport's own messages and hands the services' messages to the layer above (known
// only as a ServiceLayer); a second coroutine writes. send() encrypts at once into the outgoing
// buffer, so messages leave in the order they were sent; while a key exchange runs, everything
// but key-exchange messages is held and sent under the new keys.

#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "crypto/crypto.hpp"
#include "ssh/client_config.hpp"
#include "ssh/link.hpp"
#include "ssh/negotiate.hpp"
#include "ssh/packet.hpp"
#include "wire/signal.hpp"

namespace quarnel::ssh {

// The layer above the transport: the services that run over it (RFC 4250 section 4.1.2), user
// authentication (RFC 4252, numbers 50 to 79) and the connection protocol (RFC 4254, 80 to 127),
// with the SERVICE_ACCEPT that starts the first.
class ServiceLayer {
 public:
  // Handles SERVICE_ACCEPT or one message of the services' ranges; false for a message number the
  // layer does not know, which the transport answers with UNIMPLEMENTED.
  virtual bool dispatch(wire::ByteView payload) = 0;
  // The connection has ended; nothing is dispatched any more.
  virtual void end() = 0;

 protected:
  ~ServiceLayer() = default;
};

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  Transport(std::unique_ptr<Link> link, std::shared_ptr<const ClientConfig> config,
            std::unique_ptr<HostKeyCheck> host_key, std::string client_ident,
            std::string server_ident);
  ~Transport();

  // Starts the reader, writer and rekey tasks with bytes already read past the identification,
  // and sends our KEXINIT. `services`, the layer above, gets the services' messages until the
  // connection ends, then end() (unless the runtime is being torn down). The transport does not
  // keep it, but holds it for the length of each call.
  void start(wire::ByteView leftover, std::weak_ptr<ServiceLayer> services);
  // Returns once the first key exchange is done; otherwise throws the task's error, or
  // a Disconnect error when it ended without one.
  asio::awaitable<void> wait_ready();
  // Ends the connection (closing the link); waiters see the end.
  void close();

  bool is_closed() const { return closed_; }
  const std::optional<Error>& failure() const { return error_; }
  const ClientConfig& config() const { return *config_; }
  const asio::any_io_executor& executor() const { return executor_; }

  // Sends one payload; throws a SendError once the connection has ended.
  void send(wire::ByteView payload);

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
  void finish(std::optional<Error> error);

  std::unique_ptr<Link> link_;
  asio::any_io_executor executor_;
  std::shared_ptr<const ClientConfig> config_;
  std::unique_ptr<HostKeyCheck> host_key_;
  std::string client_ident_, server_ident_;
  PacketReader reader_;
  PacketWriter writer_;
  wire::Bytes read_buffer_;
  wire::Bytes out_, writing_;     // encrypted bytes waiting / being written
  wire::Bytes scratch_;           // a key-exchange or transport message under construction
  std::deque<wire::Bytes> held_;  // payloads held during a key exchange

  wire::Bytes our_kexinit_;
  bool kexinit_sent_ = false;  // a key exchange runs from our KEXINIT to our NEWKEYS
  bool first_kex_done_ = false;
  bool strict_kex_ = false;
  bool delayed_compression_ = false;
  crypto::SecretBytes session_id_;
  wire::Bytes first_host_key_;
  std::chrono::steady_clock::time_point last_kex_;
  asio::steady_timer rekey_timer_;

  std::weak_ptr<ServiceLayer> services_;  // none once the connection has ended

  bool closed_ = false;
  std::optional<Error> error_;
  wire::Signal changed_;      // ready, end of connection
  wire::Signal write_ready_;  // bytes in out_
};

}  // namespace quarnel::ssh
