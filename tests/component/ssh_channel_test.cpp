// The SSH client's session channel in process: the client over a pipe pair against a scripted
// server built from our own packet and key-exchange code (support/ssh_server.hpp, run by
// support/ssh_scripts.hpp).
// Flow control both ways, and the end of a channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ssh/client.hpp"
#include "support/ssh_scripts.hpp"
#include "support/ssh_server.hpp"

namespace quarnel::testing {
namespace {

namespace msg = ssh::msg;
using wire::Bytes;

// A channel request the client refuses with CHANNEL_FAILURE, after every message before it.
Bytes probe(std::uint32_t channel) {
  return payload(msg::channel_request, channel, std::string_view("probe@test"), true);
}

// ---- flow control ----

// The server's window paces our writes, cut to its packet size; nothing is sent past it until
// the window is adjusted.
TEST(SshChannelTest, WritesWaitForTheServersWindow) {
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
    if (type == msg::channel_data) out.push_back(payload(type, channel, std::string_view(data)));
    else out.push_back(payload(type, channel, 1u, std::string_view(data)));
  }
  return out;
}

// Our window (1000 bytes here): data past it and a tenth more ends the connection; what the
// program reads is given back with WINDOW_ADJUST once half the window is read; extended data,
// which a stream drops, at once.
TEST(SshChannelTest, TheWindowWeGrant) {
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

TEST(SshChannelTest, EofAndClose) {
  const std::string broken_pipe =
      "write: IO(Custom { kind: BrokenPipe, error: \"the channel is closed\" })";
  const EndCase cases[] = {
      // EOF ends the reading only: writes still go out
      {"EOF", 2097152,
       [](std::uint32_t c) {
         return std::vector<Bytes>{data(c, "hello"), channel_eof(c)};
       },
       true, "read \"hello\"; write: ok", "data \"x\" "},
      // CLOSE ends both, and is answered once
      {"EOF and CLOSE", 2097152,
       [](std::uint32_t c) {
         return std::vector<Bytes>{data(c, "hello"), channel_eof(c), channel_close(c)};
       },
       true, "read \"hello\"; ", "close "},
      {"CLOSE without EOF", 2097152,
       [](std::uint32_t c) {
         return std::vector<Bytes>{data(c, "hello"), channel_close(c)};
       },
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
       [](std::uint32_t c) { return std::vector<Bytes>{channel_close(c)}; }, false, "", "close "},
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
