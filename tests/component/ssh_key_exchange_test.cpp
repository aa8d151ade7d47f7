// The SSH client's key exchanges in process: the client over a pipe pair against a scripted server
// built from our own packet and key-exchange code (support/ssh_server.hpp, run by
// support/ssh_scripts.hpp).
// Re-exchanges in the middle of channel traffic, the rules of the first exchange and strict key
// exchange, guessed key-exchange packets, and the host key of a re-exchange.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ssh/client.hpp"
#include "support/ssh_scripts.hpp"
#include "support/ssh_server.hpp"

namespace quarnel::testing {
namespace {

namespace msg = ssh::msg;
using wire::Bytes;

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

TEST(SshKeyExchangeTest, ReExchangeInTheMiddleOfChannelTraffic) {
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

TEST(SshKeyExchangeTest, FirstExchangeAndStrictKex) {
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
      {"strict, IGNORE inside the exchange",
       {},
       with(ServerKex{}, [](ServerKex& k) { k.after_kexinit = {payload(msg::ignore)}; }),
       "Kex"},
      {"without strict, IGNORE inside the exchange",
       {},
       with(without_strict_kex(), [](ServerKex& k) { k.after_kexinit = {payload(msg::ignore)}; }),
       "login: true"},
      // no connection message before the first NEWKEYS, strict or not
      {"without strict, a global request inside the exchange",
       {},
       with(without_strict_kex(),
            [](ServerKex& k) {
              k.after_kexinit = {
                  payload(msg::global_request, std::string_view("keepalive@openssh.com"), true)};
            }),
       "Kex"},
      {"without strict, a global request before KEXINIT", {global}, without_strict_kex(), "Kex"},
      // strict: sequence numbers restart at NEWKEYS, on both sides, and only then
      {"strict, the server keeps counting",
       {},
       with(ServerKex{}, [](ServerKex& k) { k.reset_sequence = false; }),
       "PacketAuth"},
      {"without strict, the server restarts its count",
       {},
       with(without_strict_kex(), [](ServerKex& k) { k.reset_sequence = true; }),
       "PacketAuth"},
  };
  for (const FirstExchangeCase& c : cases) {
    Outcome outcome =
        run([](std::unique_ptr<ssh::Link> link, Gate&) { return log_in(std::move(link)); },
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
TEST(SshKeyExchangeTest, GuessedKeyExchangePacket) {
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
    Outcome outcome =
        run([](std::unique_ptr<ssh::Link> link, Gate&) { return log_in(std::move(link)); },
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
TEST(SshKeyExchangeTest, HostKeyOfAReExchange) {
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

}  // namespace
}  // namespace quarnel::testing
