#include "ssh/transport.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "crypto/crypto.hpp"
#include "ssh/errors.hpp"
#include "ssh/kex.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {

namespace {

// Thrown by next_packet() when the link reads the end of the stream.
struct EndOfStream {};

// SSH_MSG_UNIMPLEMENTED (RFC 4253 section 11.4) for the packet numbered `sequence`.
void encode_unimplemented(wire::Bytes& out, std::uint32_t sequence) {
  out.clear();
  wire::Writer w(out);
  w.byte(msg::unimplemented);
  w.u32(sequence);
}

}  // namespace

Transport::Transport(std::unique_ptr<Link> link, std::shared_ptr<const ClientConfig> config,
                     std::unique_ptr<HostKeyCheck> host_key, std::string client_ident,
                     std::string server_ident)
    : link_(std::move(link)),
      executor_(link_->executor()),
      config_(std::move(config)),
      host_key_(std::move(host_key)),
      client_ident_(std::move(client_ident)),
      server_ident_(std::move(server_ident)),
      read_buffer_(std::size_t{64} * 1024),
      last_kex_(std::chrono::steady_clock::now()),
      rekey_timer_(executor_),
      changed_(executor_),
      write_ready_(executor_) {}

Transport::~Transport() {
  crypto::cleanse(scratch_);
  for (auto& payload : held_) crypto::cleanse(payload);
}

void Transport::start(wire::ByteView leftover, std::weak_ptr<ServiceLayer> services) {
  services_ = std::move(services);
  reader_.feed(leftover);
  // Ours goes first: the reader may run at once and find the server's KEXINIT in `leftover`.
  send_kexinit();
  auto self = shared_from_this();
  auto spawn = [&](asio::awaitable<void> task) {
    asio::co_spawn(executor_, std::move(task), asio::detached);
  };
  spawn([](std::shared_ptr<Transport> t) -> asio::awaitable<void> {
    co_await t->run_reader();
  }(self));
  spawn([](std::shared_ptr<Transport> t) -> asio::awaitable<void> {
    co_await t->run_writer();
  }(self));
  spawn([](std::shared_ptr<Transport> t) -> asio::awaitable<void> {
    co_await t->run_rekey_timer();
  }(self));
}

asio::awaitable<void> Transport::wait_ready() {
  while (!first_kex_done_ && !closed_) co_await changed_.wait();
  if (first_kex_done_ && !closed_) co_return;
  if (error_) throw *error_;
  throw error(Kind::Disconnect);
}

void Transport::close() { finish(std::nullopt); }

void Transport::finish(std::optional<Error> failure) {
  if (closed_) return;
  closed_ = true;
  error_ = std::move(failure);
  // From here on nothing reaches the layer above but the end().
  std::weak_ptr<ServiceLayer> services = std::exchange(services_, {});
  // While the runtime is being torn down (a handle released by a destroyed task), nothing may
  // be posted any more; the link closes with its owner.
  auto* runtime = executor_.target<asio::io_context::executor_type>();
  if (runtime && runtime->context().stopped()) return;
  link_->close();
  rekey_timer_.cancel();
  if (auto layer = services.lock()) layer->end();
  changed_.notify();
  write_ready_.notify();
}

// ---- writing ----

void Transport::send(wire::ByteView payload) {
  if (closed_) throw error(Kind::SendError);
  if (kexinit_sent_ && !msg::allowed_during_kex(payload[0])) {
    held_.emplace_back(payload.begin(), payload.end());
    return;
  }
  writer_.write(payload, out_);
  flush_out();
  maybe_rekey();
}

// A strictly sequential client sends one request and waits: when no write is under way, the bytes
// go to the link at once, without waking the writer task and waiting for its completion. What
// the link does not take now (a full send buffer), and any error, is left to the writer task,
// which reports errors as before. Bytes leave in the order they were queued either way.
void Transport::flush_out() {
  if (writing_.empty() && !out_.empty() && !closed_) {
    std::size_t n = link_->write_now(out_);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (!out_.empty()) write_ready_.notify();
}

asio::awaitable<void> Transport::run_writer() {
  try {
    while (!closed_) {
      if (out_.empty()) {
        co_await write_ready_.wait();
        continue;
      }
      std::swap(out_, writing_);
      co_await link_->write(writing_);
      writing_.clear();
    }
  } catch (const Error& e) {
    finish(e);
  }
}

// ---- key exchange ----

void Transport::send_kexinit() {
  if (kexinit_sent_) return;  // one KEXINIT per exchange
  our_kexinit_ = encode_kexinit(*config_);
  writer_.write(our_kexinit_, out_);
  flush_out();
  kexinit_sent_ = true;
}

// Rekeying by volume (RFC 4253 section 9); the timer task covers the time limit.
void Transport::maybe_rekey() {
  if (!first_kex_done_ || kexinit_sent_ || closed_) return;
  if (writer_.bytes_since_keys() >= config_->rekey_bytes_sent ||
      reader_.bytes_since_keys() >= config_->rekey_bytes_received)
    send_kexinit();
}

asio::awaitable<void> Transport::run_rekey_timer() {
  while (!closed_) {
    auto now = std::chrono::steady_clock::now();
    auto due = last_kex_ + config_->rekey_time;
    if (now >= due) {
      if (first_kex_done_ && !kexinit_sent_) send_kexinit();
      due = now + config_->rekey_time;  // run_kex restarts the wait when it ends
    }
    rekey_timer_.expires_at(due);
    asio::error_code ec;
    co_await rekey_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// One driver for every method (RFC 4253 sections 7 and 8): KEXINIT both ways, our public value,
// the server's reply checked against its own host key, NEWKEYS both ways.
// Every secret of the exchange (the method's private key, K, H, the derived keys) wipes itself
// when its holder goes, so an error anywhere in between leaves none behind.
asio::awaitable<void> Transport::run_kex(wire::Bytes server_kexinit) {
  if (!kexinit_sent_) send_kexinit();
  KexInit server = decode_kexinit(server_kexinit);
  auto algorithms = negotiate(decode_kexinit(our_kexinit_), server);
  if (!first_kex_done_) {
    strict_kex_ = algorithms.strict_kex;
    // Strict key exchange: the server's KEXINIT must be the first packet it sent.
    if (strict_kex_ && reader_.sequence() != 1) throw error(Kind::Kex);
  }
  auto method = make_kex_method(algorithms.kex);
  if (!method) throw error(Kind::UnknownAlgo);

  encode_kex_init(scratch_, *method);
  send(scratch_);
  // The packet a server sent on a wrong guess of the method is ignored (RFC 4253 section 7.1).
  // We never guess.
  if (server.first_kex_packet_follows && !guessed_right(server, algorithms)) co_await next_packet();

  auto payload = co_await next_kex_packet(msg::kex_reply);
  ExchangeInputs inputs{client_ident_, server_ident_, our_kexinit_, server_kexinit};
  KexReply reply = process_kex_reply(*method, inputs, payload);
  if (!verify_exchange_signature(reply)) throw error(Kind::WrongServerSig);
  if (!first_kex_done_) {
    if (!host_key_->verify_host_key(reply.host_key)) throw error(Kind::UnknownKey);
    session_id_ = crypto::SecretBytes(reply.exchange_hash.view());
    first_host_key_ = reply.host_key;
  } else if (reply.host_key != first_host_key_) {
    // A re-exchange must not switch to a key the program never checked (as OpenSSH).
    throw error(Kind::UnknownKey);
  }
  NewKeys keys = derive_keys(method->hash(), reply.shared_secret, reply.exchange_hash, session_id_,
                             algorithms);

  const std::uint8_t newkeys[] = {msg::newkeys};
  send(newkeys);
  writer_.set_keys(keys.client_to_server);
  if (strict_kex_) writer_.reset_sequence();
  if (delayed_compression_) writer_.enable_delayed_compression();
  kexinit_sent_ = false;
  while (!held_.empty()) {
    writer_.write(held_.front(), out_);
    crypto::cleanse(held_.front());
    held_.pop_front();
  }
  flush_out();

  co_await next_kex_packet(msg::newkeys);
  reader_.set_keys(keys.server_to_client);
  if (strict_kex_) reader_.reset_sequence();
  if (delayed_compression_) reader_.enable_delayed_compression();
  last_kex_ = std::chrono::steady_clock::now();
  rekey_timer_.cancel();
  if (!first_kex_done_) {
    first_kex_done_ = true;
    changed_.notify();
  }
}

// During a key exchange only the transport's generic messages may come between the kex messages;
// in the first exchange under strict kex, nothing may.
// Deviation from RFC 4253 section 7.1, in re-exchanges only: connection messages that the server
// sends between its KEXINIT and its NEWKEYS are dispatched as usual, since some servers (asyncssh
// 2.10) go on sending channel data after the KEXINIT that their own rekey limit started. They
// still come under the keys in force, checked by the packet reader before use; what we send in
// answer waits for our NEWKEYS.
asio::awaitable<wire::ByteView> Transport::next_kex_packet(std::uint8_t type) {
  for (;;) {
    auto packet = co_await next_packet();
    std::uint8_t got = packet[0];
    if (got == type) co_return packet;
    if (got == msg::disconnect) throw error(Kind::Disconnect);
    if (first_kex_done_ && msg::connection_layer(got)) {
      dispatch(packet);
      continue;
    }
    bool generic = got == msg::ignore || got == msg::debug || got == msg::unimplemented;
    if (!generic || (strict_kex_ && !first_kex_done_)) throw error(Kind::Kex);
  }
}

// ---- reading ----

asio::awaitable<wire::ByteView> Transport::next_packet() {
  for (;;) {
    if (auto packet = reader_.next()) {
      if (packet->empty()) throw error(Kind::Inconsistent);
      maybe_rekey();
      co_return *packet;
    }
    std::size_t n = co_await link_->read_some(read_buffer_);
    if (n == 0) throw EndOfStream{};
    reader_.feed(wire::ByteView(read_buffer_.data(), n));
  }
}

asio::awaitable<void> Transport::run_reader() {
  std::optional<Error> failure;
  try {
    for (;;) {
      auto packet = co_await next_packet();
      if (packet[0] == msg::kexinit) {
        co_await run_kex(wire::Bytes(packet.begin(), packet.end()));
      } else {
        // Before the first NEWKEYS only the generic messages may come, and under strict key
        // exchange not even those.
        if (!first_kex_done_ && !(msg::allowed_during_kex(packet[0]) && !strict_kex_))
          throw error(Kind::Kex);
        dispatch(packet);
      }
    }
  } catch (const Error& e) {
    failure = e;
  } catch (const EndOfStream&) {
    // The server closed the stream: the connection ends without an error of its own.
  }
  finish(std::move(failure));
}

void Transport::dispatch(wire::ByteView packet) {
  std::uint8_t type = packet[0];
  switch (type) {
    case msg::disconnect: throw error(Kind::Disconnect);
    case msg::ignore:
    case msg::debug:
    case msg::unimplemented:
    case msg::ext_info:  // RFC 8308: nothing we send depends on the server's extensions
      return;
    case msg::userauth_success:
      // zlib@openssh.com starts after authentication, in both directions (RFC 4253 section 6.2
      // as OpenSSH extends it).
      delayed_compression_ = true;
      writer_.enable_delayed_compression();
      reader_.enable_delayed_compression();
      break;
  }
  // Once the connection has ended, the services' messages are dropped.
  if (msg::service_layer(type)) {
    std::shared_ptr<ServiceLayer> services = services_.lock();
    if (!services || services->dispatch(packet)) return;
  }
  encode_unimplemented(scratch_, reader_.sequence() - 1);
  send(scratch_);
}

}  // namespace quarnel::ssh
