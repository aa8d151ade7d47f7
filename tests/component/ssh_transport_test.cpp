// The SSH client's transport and connection layers in process: the client over a pipe pair
// against a scripted server built from our own packet and key-exchange code
// (support/ssh_server.hpp).
// Re-exchanges in the middle of channel traffic, strict key exchange, guessed key-exchange
// packets, host keys, the login's requests and replies, the messages answered with UNIMPLEMENTED,
// flow control both ways, and the end of a channel.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "ssh/client.hpp"
#include "ssh/transport.hpp"
#include "support/pipe_stream.hpp"
#include "support/ssh_server.hpp"
#include "wire/signal.hpp"

namespace quarnel::testing {
namespace {

namespace msg = ssh::msg;
using wire::Bytes;

constexpr std::uint32_t kServerChannel = 7;  // the server's number for the channel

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

std::string describe(std::exception_ptr e) {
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
Outcome run(const ClientScript& client, const ServerScript& server_script) {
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
    return Bytes(key.begin(), key.end()) == SshServer::host_key(1);
  }

 private:
  int* calls_;
};

// (No defaulted parameters and no aggregate temporaries in these coroutines: GCC 12 frees them
// too early.)
asio::awaitable<std::shared_ptr<ssh::Connection>> connect_client(std::unique_ptr<ssh::Link> link,
                                                                 const ssh::ClientConfig& config,
                                                                 int* key_checks) {
  co_return co_await ssh::connect(std::make_shared<const ssh::ClientConfig>(config),
                                  std::move(link), std::make_unique<KnownHostKey>(key_checks));
}

asio::awaitable<std::shared_ptr<ssh::Connection>> connect_client(std::unique_ptr<ssh::Link> link) {
  ssh::ClientConfig config;
  co_return co_await connect_client(std::move(link), config, nullptr);
}

asio::awaitable<std::unique_ptr<wire::ByteStream>> open_stream(ssh::Connection& connection) {
  auto channel = co_await connection.open_session();
  co_return channel->into_stream(std::nullopt);
}

// Reads until the end of the stream.
asio::awaitable<std::string> read_to_end(wire::ByteStream& stream) {
  std::string text;
  std::array<std::uint8_t, 4096> buffer;
  while (std::size_t n = co_await stream.read_some(buffer))
    text.append(reinterpret_cast<const char*>(buffer.data()), n);
  co_return text;
}

std::string text(wire::ByteView bytes) { return std::string(wire::as_text(bytes)); }

Bytes expect(const std::optional<Bytes>& message, std::uint8_t type) {
  if (!message) throw std::runtime_error("closed instead of message " + std::to_string(type));
  if ((*message)[0] != type)
    throw std::runtime_error("message " + std::to_string((*message)[0]) + " instead of " +
                             std::to_string(type));
  return *message;
}

// Identification, the first key exchange, and the session channel confirmed with `window` and
// `max_packet`. Returns the client's number for the channel.
asio::awaitable<std::uint32_t> accept_session(SshServer& server, std::uint32_t window,
                                              std::uint32_t max_packet) {
  co_await server.identify();
  co_await server.key_exchange();
  Bytes open = expect(co_await server.receive(), msg::channel_open);
  wire::Reader r(open);
  r.byte();
  r.string();
  std::uint32_t client_channel = r.u32();
  co_await server.send(
      payload(msg::channel_open_confirmation, client_channel, kServerChannel, window, max_packet));
  co_return client_channel;
}

// Answers the login: SERVICE_ACCEPT, then USERAUTH_SUCCESS.
asio::awaitable<void> accept_login(SshServer& server) {
  expect(co_await server.receive(), msg::service_request);
  co_await server.send(payload(msg::service_accept, std::string_view("ssh-userauth")));
  expect(co_await server.receive(), msg::userauth_request);
  co_await server.send(payload(msg::userauth_success));
}

asio::awaitable<std::string> log_in(std::unique_ptr<ssh::Link> link) {
  auto connection = co_await connect_client(std::move(link));
  bool accepted = co_await connection->authenticate_password("user", "secret");
  co_return accepted ? "login: true" : "login: false";
}

// Waits for the client to leave.
asio::awaitable<void> until_closed(SshServer& server) {
  for (;;) {
    std::optional<Bytes> message = co_await server.receive();
    if (!message) co_return;
  }
}

// A channel request the client refuses with CHANNEL_FAILURE, after every message before it.
Bytes probe(std::uint32_t channel) {
  return payload(msg::channel_request, channel, std::string_view("probe@test"), true);
}

ServerKex without_strict_kex() {
  ServerKex kex;
  kex.kex = "curve25519-sha256@libssh.org";
  return kex;
}

// ---- re-exchanges in the middle of channel traffic ----

struct RekeyCase {
  const char* name;
  std::uint64_t client_rekey_bytes;  // 0: the default limit, which this traffic never reaches
  int server_rekeys_at;  // -1: never; else at that chunk, whose echo goes between the server's
                         // KEXINIT and its NEWKEYS
  ServerKex kex;
};

ServerKex with_cipher(std::string cipher, std::string mac, bool strict) {
  ServerKex kex = strict ? ServerKex{} : without_strict_kex();
  kex.ciphers = std::move(cipher);
  kex.macs = std::move(mac);
  return kex;
}

TEST(SshTransportTest, ReExchangeInTheMiddleOfChannelTraffic) {
  const RekeyCase cases[] = {
      {"client, chacha20-poly1305, strict", 16384, -1,
       with_cipher("chacha20-poly1305@openssh.com", "hmac-sha2-256", true)},
      {"client, aes256-gcm", 16384, -1, with_cipher("aes256-gcm@openssh.com", "hmac-sha1", false)},
      {"client, aes128-ctr + hmac-sha2-256-etm, strict", 16384, -1,
       with_cipher("aes128-ctr", "hmac-sha2-256-etm@openssh.com", true)},
      {"server, aes256-ctr + hmac-sha1, strict", 0, 5,
       with_cipher("aes256-ctr", "hmac-sha1", true)},
      {"server, chacha20-poly1305", 0, 5,
       with_cipher("chacha20-poly1305@openssh.com", "hmac-sha2-256", false)},
      {"both", 16384, 12, ServerKex{}},
  };
  constexpr int chunks = 30;
  constexpr std::size_t chunk_size = 3000;
  auto chunk = [](int i) { return std::string(chunk_size, static_cast<char>('a' + i % 26)); };
  for (const RekeyCase& c : cases) {
    int exchanges = 0;
    Outcome outcome = run(
        [&](std::unique_ptr<ssh::Link> link, Gate&) -> asio::awaitable<std::string> {
          ssh::ClientConfig config;
          if (c.client_rekey_bytes) config.rekey_bytes_sent = c.client_rekey_bytes;
          auto connection = co_await connect_client(std::move(link), config, nullptr);
          auto stream = co_await open_stream(*connection);
          for (int i = 0; i < chunks; ++i) {
            co_await stream->write_all(wire::as_bytes(chunk(i)));
            std::string echo(chunk_size, '\0');
            for (std::size_t got = 0; got < chunk_size;)
              got += co_await stream->read_some(
                  std::span(reinterpret_cast<std::uint8_t*>(echo.data()) + got, chunk_size - got));
            if (echo != chunk(i)) co_return "chunk " + std::to_string(i) + " differs";
          }
          co_return "echoed";
        },
        [&](SshServer& server, Gate&) -> asio::awaitable<std::string> {
          server.offer(c.kex);
          std::uint32_t channel = co_await accept_session(server, 2097152, 32768);
          int received = 0;
          while (auto message = co_await server.receive()) {
            Bytes data = expect(message, msg::channel_data);
            wire::Reader r(data);
            r.byte();
            r.u32();
            Bytes echo = payload(msg::channel_data, channel, text(r.string()));
            if (received++ == c.server_rekeys_at) {
              ServerKex kex = c.kex;
              kex.after_kexinit.push_back(echo);
              server.offer(kex);
              co_await server.start_exchange();
            } else {
              co_await server.send(echo);
            }
          }
          exchanges = server.exchanges();
          co_return "done";
        });
    EXPECT_EQ(outcome.client, "echoed") << c.name;
    EXPECT_EQ(outcome.server, "done") << c.name;
    EXPECT_GE(exchanges, 2) << c.name;
  }
}

// ---- the rules of the first exchange, and strict key exchange ----

struct FirstExchangeCase {
  const char* name;
  std::vector<Bytes> before_kexinit;
  ServerKex kex;
  const char* client;
};

ServerKex with(ServerKex kex, void (*change)(ServerKex&)) {
  change(kex);
  return kex;
}

TEST(SshTransportTest, FirstExchangeAndStrictKex) {
  const Bytes ignore = payload(msg::ignore, std::string_view("x"));
  const Bytes global =
      payload(msg::global_request, std::string_view("keepalive@openssh.com"), true);
  const FirstExchangeCase cases[] = {
      {"strict", {}, ServerKex{}, "login: true"},
      {"without strict", {}, without_strict_kex(), "login: true"},
      // strict: the server's KEXINIT must be its first packet, and nothing may come between the
      // exchange's messages
      {"strict, IGNORE before KEXINIT", {ignore}, ServerKex{}, "Kex"},
      {"without strict, IGNORE before KEXINIT", {ignore}, without_strict_kex(), "login: true"},
      {"strict, IGNORE inside the exchange", {},
       with(ServerKex{}, [](ServerKex& k) { k.after_kexinit = {payload(msg::ignore)}; }), "Kex"},
      {"without strict, IGNORE inside the exchange", {},
       with(without_strict_kex(), [](ServerKex& k) { k.after_kexinit = {payload(msg::ignore)}; }),
       "login: true"},
      // no connection message before the first NEWKEYS, strict or not
      {"without strict, a global request inside the exchange", {},
       with(without_strict_kex(),
            [](ServerKex& k) {
              k.after_kexinit = {
                  payload(msg::global_request, std::string_view("keepalive@openssh.com"), true)};
            }),
       "Kex"},
      {"without strict, a global request before KEXINIT", {global}, without_strict_kex(), "Kex"},
      // strict: sequence numbers restart at NEWKEYS, on both sides, and only then
      {"strict, the server keeps counting", {},
       with(ServerKex{}, [](ServerKex& k) { k.reset_sequence = false; }), "PacketAuth"},
      {"without strict, the server restarts its count", {},
       with(without_strict_kex(), [](ServerKex& k) { k.reset_sequence = true; }), "PacketAuth"},
  };
  for (const FirstExchangeCase& c : cases) {
    Outcome outcome = run(
        [](std::unique_ptr<ssh::Link> link, Gate&) { return log_in(std::move(link)); },
        [&](SshServer& server, Gate&) -> asio::awaitable<std::string> {
          co_await server.identify();
          for (const Bytes& p : c.before_kexinit) co_await server.send(p);
          server.offer(c.kex);
          co_await server.key_exchange();
          co_await server.send(payload(msg::ignore));  // the first packet under the new keys
          co_await accept_login(server);
          co_await until_closed(server);
          co_return "done";
        });
    EXPECT_EQ(outcome.client, c.client) << c.name;
  }
}

// A server that sets first_kex_packet_follows sends a packet of the method it guessed; on a wrong
// guess that packet is ignored (RFC 4253 section 7.1).
TEST(SshTransportTest, GuessedKeyExchangePacket) {
  const Bytes guess = payload(msg::kex_reply, std::string_view("a guessed packet"));
  auto server_kex = [&](const char* kex, const char* host_key, bool follows, bool send_guess) {
    ServerKex k;
    k.kex = kex;
    k.host_key = host_key;
    k.first_kex_packet_follows = follows;
    if (send_guess) k.after_kexinit = {guess};
    return k;
  };
  const std::pair<ServerKex, const char*> cases[] = {
      // the server prefers another method: its guess is wrong and ignored
      {server_kex("diffie-hellman-group14-sha256,curve25519-sha256@libssh.org", "ssh-ed25519", true,
                  true),
       "login: true"},
      {server_kex("curve25519-sha256@libssh.org", "rsa-sha2-512,ssh-ed25519", true, true),
       "login: true"},
      {server_kex("diffie-hellman-group14-sha256,curve25519-sha256@libssh.org,"
                  "kex-strict-s-v00@openssh.com",
                  "ssh-ed25519", true, true),
       "login: true"},
      // a right guess is the exchange's own packet: nothing is skipped
      {server_kex("curve25519-sha256@libssh.org", "ssh-ed25519", true, false), "login: true"},
      // without the flag the packet is the reply, and a malformed one
      {server_kex("diffie-hellman-group14-sha256,curve25519-sha256@libssh.org", "ssh-ed25519",
                  false, true),
       "Kex"},
  };
  for (const auto& [kex, expected] : cases) {
    Outcome outcome = run(
        [](std::unique_ptr<ssh::Link> link, Gate&) { return log_in(std::move(link)); },
        [&](SshServer& server, Gate&) -> asio::awaitable<std::string> {
          co_await server.identify();
          server.offer(kex);
          co_await server.key_exchange();
          co_await accept_login(server);
          co_await until_closed(server);
          co_return "done";
        });
    EXPECT_EQ(outcome.client, expected) << kex.kex << " / " << kex.host_key;
  }
}

// The host key is checked once, in the first exchange; a re-exchange must keep it.
TEST(SshTransportTest, HostKeyOfAReExchange) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "read \"after\"; 1 check"},
      {2, "UnknownKey; 1 check"},
  };
  for (const auto& [seed, expected] : cases) {
    Outcome outcome = run(
        [](std::unique_ptr<ssh::Link> link, Gate&) -> asio::awaitable<std::string> {
          ssh::ClientConfig config;
          int checks = 0;
          auto connection = co_await connect_client(std::move(link), config, &checks);
          auto stream = co_await open_stream(*connection);
          std::string result;
          try {
            std::string got = co_await read_to_end(*stream);
            result = "read \"" + got + "\"";
          } catch (const Error& e) {
            result = e.debug();
          }
          co_return result + "; " + std::to_string(checks) + " check";
        },
        [&](SshServer& server, Gate&) -> asio::awaitable<std::string> {
          std::uint32_t channel = co_await accept_session(server, 2097152, 32768);
          server.use_host_key(seed);
          co_await server.key_exchange();
          co_await server.send(payload(msg::channel_data, channel, std::string_view("after")));
          co_await server.send(payload(msg::channel_eof, channel));
          co_await until_closed(server);
          co_return "done";
        });
    EXPECT_EQ(outcome.client, expected) << int(seed);
  }
}

// ---- the login ----

struct LoginCase {
  const char* name;
  std::vector<Bytes> answer;  // sent after the USERAUTH_REQUEST; then the server leaves
  const char* client;
};

// The requests' exact bytes, and each answer. Replies read before the server left still count.
TEST(SshTransportTest, Login) {
  const LoginCase cases[] = {
      {"accepted", {payload(msg::userauth_success)}, "login: true"},
      {"refused", {payload(msg::userauth_failure, std::string_view("password"), false)},
       "login: false"},
      // one attempt: a request to change the password is a refusal, not a wait
      {"password change requested",
       {payload(msg::userauth_passwd_changereq, std::string_view("expired"), std::string_view(""))},
       "login: false"},
      // a banner and a method-specific message are no answer
      {"after a banner and message 61",
       {payload(msg::userauth_banner, std::string_view("welcome"), std::string_view("")),
        payload(61), payload(msg::userauth_success)},
       "login: true"},
      // the connection ends first: lost is a refusal, a failure is thrown
      {"the server leaves", {}, "login: false"},
      {"the server disconnects",
       {payload(msg::disconnect, 11u, std::string_view("bye"), std::string_view(""))},
       "login: false"},
      {"a packet without a message number", {Bytes{}}, "Inconsistent"},
  };
  for (const LoginCase& c : cases) {
    Outcome outcome = run(
        [](std::unique_ptr<ssh::Link> link, Gate&) { return log_in(std::move(link)); },
        [&](SshServer& server, Gate&) -> asio::awaitable<std::string> {
          co_await server.identify();
          co_await server.key_exchange();
          std::string seen;
          auto check = [&](const std::optional<Bytes>& got, const Bytes& wanted) {
            seen += got == wanted ? "as expected " : "differs ";
          };
          check(co_await server.receive(),
                payload(msg::service_request, std::string_view("ssh-userauth")));
          co_await server.send(payload(msg::service_accept, std::string_view("ssh-userauth")));
          check(co_await server.receive(),
                payload(msg::userauth_request, std::string_view("user"),
                        std::string_view("ssh-connection"), std::string_view("password"), false,
                        std::string_view("secret")));
          for (const Bytes& m : c.answer) co_await server.send(m);
          co_return seen;
        });
    EXPECT_EQ(outcome.client, c.client) << c.name;
    EXPECT_EQ(outcome.server, "as expected as expected ") << c.name;
  }
}

// Unread login replies beyond the bound are dropped: here the last one, a USERAUTH_SUCCESS, when
// the SERVICE_ACCEPTs before it fill the queue.
TEST(SshTransportTest, UnreadLoginRepliesAreBounded) {
  const std::pair<std::size_t, const char*> cases[] = {
      {ssh::max_queued_messages - 1, "login: true"},
      {ssh::max_queued_messages, "login: false"},
  };
  for (const auto& [accepts, expected] : cases) {
    Outcome outcome = run(
        [](std::unique_ptr<ssh::Link> link, Gate& gate) -> asio::awaitable<std::string> {
          auto connection = co_await connect_client(std::move(link));
          co_await gate.wait();  // every reply is queued before the login reads one
          bool accepted = co_await connection->authenticate_password("user", "secret");
          co_return accepted ? "login: true" : "login: false";
        },
        [&](SshServer& server, Gate& gate) -> asio::awaitable<std::string> {
          co_await server.identify();
          co_await server.key_exchange();
          for (std::size_t i = 0; i < accepts; ++i)
            co_await server.send(payload(msg::service_accept, std::string_view("ssh-userauth")));
          co_await server.send(payload(msg::userauth_success));
          // Answered after everything before it is dispatched.
          co_await server.send(
              payload(msg::global_request, std::string_view("probe@test"), true));
          expect(co_await server.receive(), msg::request_failure);
          gate.open();
          expect(co_await server.receive(), msg::service_request);
          expect(co_await server.receive(), msg::userauth_request);
          co_await server.send(payload(msg::userauth_failure, std::string_view("password"), false));
          co_await until_closed(server);
          co_return "done";
        });
    EXPECT_EQ(outcome.client, expected) << accepts;
  }
}

// UNIMPLEMENTED (RFC 4253 section 11.4) answers every message number no layer knows, except the
// method-specific user authentication ones (60 to 79), which are dropped; login replies nobody
// asked for and banners are taken without an answer.
TEST(SshTransportTest, UnimplementedMessages) {
  const std::uint8_t sent[] = {msg::service_request, msg::service_accept, msg::userauth_request,
                               msg::userauth_banner, 54, msg::userauth_passwd_changereq, 61, 79,
                               101, 128};
  Outcome outcome = run(
      [](std::unique_ptr<ssh::Link> link, Gate& gate) -> asio::awaitable<std::string> {
        auto connection = co_await connect_client(std::move(link));
        co_await gate.wait();
        co_return "done";
      },
      [&](SshServer& server, Gate&) -> asio::awaitable<std::string> {
        co_await server.identify();
        co_await server.key_exchange();  // strict: the next packet is number 0
        for (std::uint8_t type : sent) co_await server.send(payload(type));
        co_await server.send(payload(msg::global_request, std::string_view("probe@test"), true));
        std::string answered;
        for (;;) {
          auto message = co_await server.receive();
          if (message && (*message)[0] == msg::request_failure) co_return answered;
          Bytes unimplemented = expect(message, msg::unimplemented);
          wire::Reader r(unimplemented);
          r.byte();
          std::uint32_t sequence = r.u32();
          answered += sequence < std::size(sent) ? std::to_string(sent[sequence]) + " " : "?";
        }
      });
  EXPECT_EQ(outcome.client, "done");
  EXPECT_EQ(outcome.server, "5 50 54 101 128 ");
}

// ---- flow control ----

// The server's window paces our writes, cut to its packet size; nothing is sent past it until
// the window is adjusted.
TEST(SshTransportTest, WritesWaitForTheServersWindow) {
  Outcome outcome = run(
      [](std::unique_ptr<ssh::Link> link, Gate&) -> asio::awaitable<std::string> {
        auto connection = co_await connect_client(std::move(link));
        auto stream = co_await open_stream(*connection);
        co_await stream->write_all(wire::as_bytes(std::string(250, 'w')));
        co_return "wrote 250";
      },
      [](SshServer& server, Gate&) -> asio::awaitable<std::string> {
        std::uint32_t channel = co_await accept_session(server, 100, 40);
        std::string seen;
        std::size_t received = 0;
        auto take_data = [&](std::size_t until) -> asio::awaitable<void> {
          while (received < until) {
            Bytes data = expect(co_await server.receive(), msg::channel_data);
            received += data.size() - 9;
            seen += std::to_string(data.size() - 9) + " ";
          }
        };
        co_await take_data(100);
        // Whatever the client sent before its answer came before the window was adjusted.
        co_await server.send(probe(channel));
        expect(co_await server.receive(), msg::channel_failure);
        seen += "refused ";
        co_await server.send(payload(msg::channel_window_adjust, channel, 150u));
        co_await take_data(250);
        co_await until_closed(server);
        co_return seen;
      });
  EXPECT_EQ(outcome.client, "wrote 250");
  EXPECT_EQ(outcome.server, "40 40 20 refused 40 40 40 30 ");
}

struct WindowCase {
  const char* name;
  std::vector<Bytes> (*messages)(std::uint32_t channel);
  const char* client;
  const char* server;  // nullptr: not checked
};

std::vector<Bytes> data_packets(std::uint32_t channel, std::size_t total, std::uint8_t type) {
  std::vector<Bytes> out;
  for (std::size_t sent = 0; sent < total; sent += 125) {
    std::string data(std::min<std::size_t>(125, total - sent), 'd');
    if (type == msg::channel_data)
      out.push_back(payload(type, channel, std::string_view(data)));
    else
      out.push_back(payload(type, channel, 1u, std::string_view(data)));
  }
  return out;
}

// Our window (1000 bytes here): data past it and a tenth more ends the connection; what the
// program reads is given back with WINDOW_ADJUST once half the window is read; extended data,
// which a stream drops, at once.
TEST(SshTransportTest, TheWindowWeGrant) {
  const WindowCase cases[] = {
      {"the whole window", [](std::uint32_t c) { return data_packets(c, 1000, msg::channel_data); },
       "read 1000", "refused adjust 500 adjust 500 "},
      {"a tenth more", [](std::uint32_t c) { return data_packets(c, 1100, msg::channel_data); },
       "read 1100", "refused adjust 500 adjust 500 "},
      {"past a tenth more",
       [](std::uint32_t c) { return data_packets(c, 1101, msg::channel_data); }, "Inconsistent",
       nullptr},  // the server may see the end, or fail its next write
      {"extended data",
       [](std::uint32_t c) { return data_packets(c, 600, msg::channel_extended_data); }, "read 0",
       "adjust 500 refused "},
  };
  for (const WindowCase& c : cases) {
    Outcome outcome = run(
        [](std::unique_ptr<ssh::Link> link, Gate& gate) -> asio::awaitable<std::string> {
          ssh::ClientConfig config;
          config.window_size = 1000;
          auto connection = co_await connect_client(std::move(link), config, nullptr);
          auto stream = co_await open_stream(*connection);
          co_await gate.wait();  // nothing is read before the server has sent everything
          std::size_t total = 0;
          std::array<std::uint8_t, 125> buffer;
          try {
            while (std::size_t n = co_await stream->read_some(buffer)) total += n;
          } catch (const Error& e) {
            co_return e.debug();
          }
          co_return "read " + std::to_string(total);
        },
        [&](SshServer& server, Gate& gate) -> asio::awaitable<std::string> {
          std::uint32_t channel = co_await accept_session(server, 2097152, 32768);
          for (const Bytes& m : c.messages(channel)) co_await server.send(m);
          co_await server.send(probe(channel));
          std::string seen;
          bool eof_sent = false;
          while (auto message = co_await server.receive()) {
            if ((*message)[0] == msg::channel_window_adjust) {
              wire::Reader r(*message);
              r.byte();
              r.u32();
              seen += "adjust " + std::to_string(r.u32()) + " ";
            } else {
              expect(message, msg::channel_failure);
              seen += "refused ";
            }
            if (seen.find("refused") != std::string::npos && !eof_sent) {
              eof_sent = true;
              co_await server.send(payload(msg::channel_eof, channel));
              gate.open();
            }
          }
          co_return seen;
        });
    EXPECT_EQ(outcome.client, c.client) << c.name;
    if (c.server) {
      EXPECT_EQ(outcome.server, c.server) << c.name;
    }
  }
}

// ---- the end of a channel ----

struct EndCase {
  const char* name;
  std::uint32_t window;
  std::vector<Bytes> (*messages)(std::uint32_t channel);
  bool read;  // whether the client reads to the end before it writes
  const char* client;
  const char* server;
};

Bytes data(std::uint32_t channel, std::string_view text) {
  return payload(msg::channel_data, channel, text);
}
Bytes channel_eof(std::uint32_t channel) { return payload(msg::channel_eof, channel); }
Bytes channel_close(std::uint32_t channel) { return payload(msg::channel_close, channel); }

TEST(SshTransportTest, EofAndClose) {
  const std::string broken_pipe =
      "write: IO(Custom { kind: BrokenPipe, error: \"the channel is closed\" })";
  const EndCase cases[] = {
      // EOF ends the reading only: writes still go out
      {"EOF", 2097152,
       [](std::uint32_t c) { return std::vector<Bytes>{data(c, "hello"), channel_eof(c)}; },
       true, "read \"hello\"; write: ok", "data \"x\" "},
      // CLOSE ends both, and is answered once
      {"EOF and CLOSE", 2097152,
       [](std::uint32_t c) {
         return std::vector<Bytes>{data(c, "hello"), channel_eof(c), channel_close(c)};
       },
       true, "read \"hello\"; " , "close "},
      {"CLOSE without EOF", 2097152,
       [](std::uint32_t c) { return std::vector<Bytes>{data(c, "hello"), channel_close(c)}; },
       true, "read \"hello\"; ", "close "},
      // messages for a channel that is gone are dropped
      {"data after CLOSE", 2097152,
       [](std::uint32_t c) {
         return std::vector<Bytes>{data(c, "hello"), channel_close(c), data(c, "late"),
                                   channel_eof(c)};
       },
       true, "read \"hello\"; ", "close "},
      // a write waiting for window when the channel closes
      {"CLOSE during a write", 0,
       [](std::uint32_t c) { return std::vector<Bytes>{channel_close(c)}; }, false, "",
       "close "},
  };
  for (const EndCase& c : cases) {
    std::string expected_client = c.client;
    if (std::string_view(c.server) == "close ") expected_client += broken_pipe;
    Outcome outcome = run(
        [&](std::unique_ptr<ssh::Link> link, Gate& gate) -> asio::awaitable<std::string> {
          auto connection = co_await connect_client(std::move(link));
          auto stream = co_await open_stream(*connection);
          std::string result;
          if (c.read) {
            std::string got = co_await read_to_end(*stream);
            result = "read \"" + got + "\"; ";
          }
          if (std::string_view(c.server) == "close " && c.read) co_await gate.wait();
          try {
            co_await stream->write_all(wire::as_bytes(std::string_view("x")));
            result += "write: ok";
          } catch (const Error& e) {
            result += "write: " + e.debug();
          }
          co_return result;
        },
        [&](SshServer& server, Gate& gate) -> asio::awaitable<std::string> {
          std::uint32_t channel = co_await accept_session(server, c.window, 32768);
          for (const Bytes& m : c.messages(channel)) co_await server.send(m);
          std::string seen;
          while (auto message = co_await server.receive()) {
            if ((*message)[0] == msg::channel_close) {
              seen += "close ";
              gate.open();
            } else {
              Bytes d = expect(message, msg::channel_data);
              wire::Reader r(d);
              r.byte();
              r.u32();
              seen += "data \"" + text(r.string()) + "\" ";
            }
          }
          co_return seen;
        });
    EXPECT_EQ(outcome.client, expected_client) << c.name;
    EXPECT_EQ(outcome.server, c.server) << c.name;
  }
}

}  // namespace
}  // namespace quarnel::testing
