// Drives the SSH client against a live server for the interop tests:
//   ssh_probe HOST PORT USER [FINGERPRINT|-] [SFTP_REQUESTS]
// The password is read from the environment variable QUARNEL_PROBE_PASSWORD (never from argv).
// Prints one line per step on stdout; an error is printed as "Error: <debug form>" (status 1); a
// refused login prints "login: false" (status 3); a refused subsystem "reply: Failure" (status 4).
// With QUARNEL_PROBE_HOLD set, the probe prints "holding" once the connection and everything of it
// has gone, and stays alive until its standard input ends, so that a test can read its memory.

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "base/error.hpp"
#include "job/connect.hpp"
#include "ssh/client.hpp"
#include "wire/codec.hpp"

namespace {

using namespace quarnel;

std::string fingerprint(wire::ByteView key) { return host_key_fingerprint(key); }

class ProbeHostKey final : public ssh::HostKeyCheck {
 public:
  explicit ProbeHostKey(std::string expected) : expected_(std::move(expected)) {}
  bool verify_host_key(wire::ByteView key) override {
    std::cout << "host key: " << fingerprint(key) << std::endl;
    return expected_ == "-" || expected_ == fingerprint(key);
  }

 private:
  std::string expected_;
};

asio::awaitable<void> read_exact(wire::ByteStream& s, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t n = co_await s.read_some(out);
    if (n == 0) throw Error::message("stream ended");
    out = out.subspan(n);
  }
}

asio::awaitable<std::uint32_t> read_packet(wire::ByteStream& s, wire::Bytes& body) {
  std::uint8_t len[4];
  co_await read_exact(s, len);
  std::uint32_t n = wire::load_u32(len);
  body.resize(n);
  co_await read_exact(s, body);
  co_return n;
}

// SFTP INIT/VERSION, then `requests` REALPATH requests written in batches of 64 and each answer
// read: enough traffic to cross a small rekey limit several times.
asio::awaitable<void> exercise_sftp(wire::ByteStream& s, int requests) {
  const std::uint8_t init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
  co_await s.write_all(init);
  wire::Bytes body;
  co_await read_packet(s, body);
  wire::Reader r(body);
  int type = r.byte();
  std::cout << "sftp version: " << r.u32() << " (type " << type << ")" << std::endl;
  int answered = 0;
  for (int sent = 0; sent < requests;) {
    wire::Bytes batch;
    int in_batch = 0;
    for (; in_batch < 64 && sent < requests; ++in_batch, ++sent) {
      wire::Bytes packet;
      wire::Writer p(packet);
      p.byte(16);  // SSH_FXP_REALPATH
      p.u32(static_cast<std::uint32_t>(sent));
      p.string(std::string_view("/tmp/../tmp/./../tmp"));
      wire::Writer(batch).string(wire::ByteView(packet));
    }
    co_await s.write_all(batch);
    for (int i = 0; i < in_batch; ++i) {
      co_await read_packet(s, body);
      if (body.empty() || body[0] != 104) throw Error::message("unexpected SFTP reply");
      ++answered;
    }
  }
  if (requests) std::cout << "sftp requests answered: " << answered << std::endl;
}

// `requests` REALPATH requests written in one go while the answers are read at the same time:
// several times the server's window and far above its maximum packet, so the writes must be cut
// and paced by WINDOW_ADJUST in both directions.
asio::awaitable<void> flood(wire::ByteStream& s, int requests) {
  wire::Bytes batch;
  for (int i = 0; i < requests; ++i) {
    wire::Bytes packet;
    wire::Writer p(packet);
    p.byte(16);
    p.u32(static_cast<std::uint32_t>(i));
    p.string(std::string_view("/tmp/../tmp/./../tmp"));
    wire::Writer(batch).string(wire::ByteView(packet));
  }
  auto read_all = [&]() -> asio::awaitable<void> {
    wire::Bytes body;
    for (int i = 0; i < requests; ++i) {
      co_await read_packet(s, body);
      wire::Reader r(body);
      if (r.byte() != 104 || r.u32() != static_cast<std::uint32_t>(i))
        throw Error::message("unexpected SFTP reply");
    }
  };
  using namespace asio::experimental::awaitable_operators;
  co_await (s.write_all(batch) && read_all());
  std::cout << "flood: " << batch.size() << " bytes, " << requests << " answers" << std::endl;
}

asio::awaitable<int> run(int argc, char** argv) {
  // Client-side overrides for what a server config cannot force: compression (sshd lists "none"
  // first) and a rekey started by the client.
  auto config = std::make_shared<ssh::ClientConfig>();
  if (const char* v = std::getenv("QUARNEL_PROBE_COMPRESSION")) config->compression = v;
  if (const char* v = std::getenv("QUARNEL_PROBE_REKEY_BYTES"))
    config->rekey_bytes_sent = config->rekey_bytes_received = std::strtoull(v, nullptr, 10);
  if (const char* v = std::getenv("QUARNEL_PROBE_REKEY_SECONDS"))
    config->rekey_time = std::chrono::seconds(std::atoi(v));
  std::string expected = argc > 4 ? argv[4] : "-";
  int requests = argc > 5 ? std::atoi(argv[5]) : 0;
  const char* password = std::getenv("QUARNEL_PROBE_PASSWORD");
  auto connection = co_await ssh::connect(config, argv[1],
                                          static_cast<std::uint16_t>(std::atoi(argv[2])),
                                          std::make_unique<ProbeHostKey>(expected));
  std::cout << "connected" << std::endl;
  bool ok = co_await connection->authenticate_password(argv[3], password ? password : "");
  std::cout << "login: " << (ok ? "true" : "false") << std::endl;
  if (!ok) co_return 3;
  auto channel = co_await connection->open_session();
  std::cout << "channel: " << channel->local_id() << std::endl;
  co_await channel->request_subsystem("sftp");
  auto reply = co_await channel->next_message();
  std::cout << "reply: " << (reply ? reply->debug() : "none") << std::endl;
  if (reply && reply->kind == ssh::ChannelMessage::Kind::Failure) co_return 4;
  if (const char* v = std::getenv("QUARNEL_PROBE_IDLE_MS")) {
    // Stay idle while the server sends keep-alive requests that want replies.
    asio::steady_timer idle(co_await asio::this_coro::executor);
    idle.expires_after(std::chrono::milliseconds(std::atoi(v)));
    co_await idle.async_wait(asio::use_awaitable);
  }
  std::optional<ssh::ChannelMessage> pending;
  if (reply && reply->kind == ssh::ChannelMessage::Kind::Data) pending = std::move(reply);
  auto stream = channel->into_stream(std::move(pending));
  co_await exercise_sftp(*stream, requests);
  if (const char* v = std::getenv("QUARNEL_PROBE_FLOOD")) co_await flood(*stream, std::atoi(v));
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ssh_probe HOST PORT USER [FINGERPRINT|-] [SFTP_REQUESTS]\n";
    return 2;
  }
  asio::io_context io;
  int status = 1;
  asio::co_spawn(io, run(argc, argv), [&](std::exception_ptr e, int result) {
    if (!e) {
      status = result;
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const quarnel::Error& error) {
      std::cout << "Error: " << error.debug() << std::endl;
    } catch (const std::exception& other) {
      std::cout << "Error (unexpected): " << other.what() << std::endl;
    }
  });
  io.run();
  if (std::getenv("QUARNEL_PROBE_HOLD")) {
    std::cout << "holding" << std::endl;
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  }
  return status;
}
