#pragma once
// Test support: the SSH client and the scripted server of support/ssh_server.hpp run against each
// other over a pipe pair, each as a coroutine script, and the steps those scripts share: the
// client's connection and its session stream, the server's first exchange, channel and login.

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/error.hpp"
#include "ssh/client.hpp"
#include "ssh/transport.hpp"
#include "support/pipe_stream.hpp"
#include "support/ssh_server.hpp"
#include "wire/signal.hpp"

namespace quarnel::testing {

inline constexpr std::uint32_t kServerChannel = 7;  // the server's number for the channel

// Lets the client's script wait for a point in the server's.
class Gate {
 public:
  explicit Gate(const asio::any_io_executor& executor) : signal_(executor) {}
  void open() {
    open_ = true;
    signal_.notify();
  }
  asio::awaitable<void> wait() {
    while (!open_) co_await signal_.wait();
  }

 private:
  bool open_ = false;
  wire::Signal signal_;
};

using ClientScript = std::function<asio::awaitable<std::string>(std::unique_ptr<ssh::Link>, Gate&)>;
using ServerScript = std::function<asio::awaitable<std::string>(SshServer&, Gate&)>;

struct Outcome {
  std::string client;  // what the client's script returned, or its error's debug form
  std::string server;  // likewise for the server's
};

inline std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& error) {
    return error.debug();
  } catch (const std::exception& error) {
    return std::string("exception: ") + error.what();
  }
}

// Runs both scripts against each other on one runtime. The end of the server's script ends its
// stream and opens the gate; the client's ends with its handles, which closes the connection.
// The guard only ends a run that hangs; it is no timing assertion.
inline Outcome run(const ClientScript& client, const ServerScript& server_script) {
  asio::io_context io;
  auto [link, stream] = make_link_pair(io.get_executor());
  SshServer server(std::move(stream));
  Gate gate(io.get_executor());
  Outcome outcome{"unfinished", "unfinished"};
  int running = 2;
  asio::steady_timer guard(io, std::chrono::seconds(60));
  auto finish = [&](std::string& into, std::exception_ptr e, std::string result) {
    into = e ? describe(e) : std::move(result);
    if (--running == 0) guard.cancel();
  };
  asio::co_spawn(io, server_script(server, gate), [&](std::exception_ptr e, std::string result) {
    finish(outcome.server, e, std::move(result));
    server.close();
    gate.open();
  });
  asio::co_spawn(io, client(std::move(link), gate), [&](std::exception_ptr e, std::string result) {
    finish(outcome.client, e, std::move(result));
  });
  guard.async_wait([&](std::error_code ec) {
    if (!ec) io.stop();
  });
  io.run();
  return outcome;
}

// Accepts the server's first key; counts the checks in `calls` unless null.
class KnownHostKey final : public ssh::HostKeyCheck {
 public:
  explicit KnownHostKey(int* calls) : calls_(calls) {}
  bool verify_host_key(wire::ByteView key) override {
    if (calls_) ++*calls_;
    return wire::Bytes(key.begin(), key.end()) == SshServer::host_key(1);
  }

 private:
  int* calls_;
};

// (No defaulted parameters and no aggregate temporaries in these coroutines: GCC 12 frees them
// too early.)
inline asio::awaitable<std::shared_ptr<ssh::Connection>> connect_client(
    std::unique_ptr<ssh::Link> link, const ssh::ClientConfig& config, int* key_checks) {
  co_return co_await ssh::connect(std::make_shared<const ssh::ClientConfig>(config),
                                  std::move(link), std::make_unique<KnownHostKey>(key_checks));
}

inline asio::awaitable<std::shared_ptr<ssh::Connection>> connect_client(
    std::unique_ptr<ssh::Link> link) {
  ssh::ClientConfig config;
  co_return co_await connect_client(std::move(link), config, nullptr);
}

inline asio::awaitable<std::unique_ptr<wire::ByteStream>> open_stream(ssh::Connection& connection) {
  auto channel = co_await connection.open_session();
  co_return channel->into_stream(std::nullopt);
}

// Reads until the end of the stream.
inline asio::awaitable<std::string> read_to_end(wire::ByteStream& stream) {
  std::string text;
  std::array<std::uint8_t, 4096> buffer;
  while (std::size_t n = co_await stream.read_some(buffer))
    text.append(reinterpret_cast<const char*>(buffer.data()), n);
  co_return text;
}

inline std::string text(wire::ByteView bytes) { return std::string(wire::as_text(bytes)); }

inline wire::Bytes expect(const std::optional<wire::Bytes>& message, std::uint8_t type) {
  if (!message) throw std::runtime_error("closed instead of message " + std::to_string(type));
  if ((*message)[0] != type)
    throw std::runtime_error("message " + std::to_string((*message)[0]) + " instead of " +
                             std::to_string(type));
  return *message;
}

// Identification, the first key exchange, and the session channel confirmed with `window` and
// `max_packet`. Returns the client's number for the channel.
inline asio::awaitable<std::uint32_t> accept_session(SshServer& server, std::uint32_t window,
                                                     std::uint32_t max_packet) {
  co_await server.identify();
  co_await server.key_exchange();
  wire::Bytes open = expect(co_await server.receive(), ssh::msg::channel_open);
  wire::Reader r(open);
  r.byte();
  r.string();
  std::uint32_t client_channel = r.u32();
  co_await server.send(payload(ssh::msg::channel_open_confirmation, client_channel, kServerChannel,
                               window, max_packet));
  co_return client_channel;
}

// Answers the login: SERVICE_ACCEPT, then USERAUTH_SUCCESS.
inline asio::awaitable<void> accept_login(SshServer& server) {
  expect(co_await server.receive(), ssh::msg::service_request);
  co_await server.send(payload(ssh::msg::service_accept, std::string_view("ssh-userauth")));
  expect(co_await server.receive(), ssh::msg::userauth_request);
  co_await server.send(payload(ssh::msg::userauth_success));
}

inline asio::awaitable<std::string> log_in(std::unique_ptr<ssh::Link> link) {
  auto connection = co_await connect_client(std::move(link));
  bool accepted = co_await connection->authenticate_password("user", "secret");
  co_return accepted ? "login: true" : "login: false";
}

// Waits for the client to leave.
inline asio::awaitable<void> until_closed(SshServer& server) {
  for (;;) {
    std::optional<wire::Bytes> message = co_await server.receive();
    if (!message) co_return;
  }
}

}  // namespace quarnel::testing
