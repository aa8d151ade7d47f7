// The SSH client's login in process: the client over a pipe pair against a scripted server built
// from our own packet and key-exchange code (support/ssh_server.hpp, run by
// support/ssh_scripts.hpp).
// The login's requests and replies, the bound on unread replies, and the messages answered with
// UNIMPLEMENTED.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ssh/client.hpp"
#include "ssh/messages.hpp"
#include "support/ssh_scripts.hpp"
#include "support/ssh_server.hpp"

namespace quarnel::testing {
namespace {

namespace msg = ssh::msg;
using wire::Bytes;

struct LoginCase {
  const char* name;
  std::vector<Bytes> answer;  // sent after the USERAUTH_REQUEST; then the server leaves
  const char* client;
};

// The requests' exact bytes, and each answer. Replies read before the server left still count.
TEST(SshLoginTest, Login) {
  const LoginCase cases[] = {
      {"accepted", {payload(msg::userauth_success)}, "login: true"},
      {"refused",
       {payload(msg::userauth_failure, std::string_view("password"), false)},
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
    Outcome outcome =
        run([](std::unique_ptr<ssh::Link> link, Gate&) { return log_in(std::move(link)); },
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
TEST(SshLoginTest, UnreadLoginRepliesAreBounded) {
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
          co_await server.send(payload(msg::global_request, std::string_view("probe@test"), true));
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
TEST(SshLoginTest, UnimplementedMessages) {
  const std::uint8_t sent[] = {msg::service_request,
                               msg::service_accept,
                               msg::userauth_request,
                               msg::userauth_banner,
                               54,
                               msg::userauth_passwd_changereq,
                               61,
                               79,
                               101,
                               128};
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

}  // namespace
}  // namespace quarnel::testing
