/*
 * Builds the payloads that open a login and passes the server's answers from the packet side to a
 * waiting coroutine. dispatch() copies each reply into a queue and signals; next() sleeps on that
 * signal and takes replies from the front. end() sets a flag that releases the waiter once the
 * queue is empty.
 */
#include "ssh/userauth.hpp"

#include "ssh/messages.hpp"

namespace quarnel::ssh {

namespace {

// The size of `text` as an SSH string.
std::size_t string_size(std::string_view text) { return 4 + text.size(); }

}  // namespace

void encode_service_request(wire::Bytes& out, std::string_view service) {
  out.clear();
  wire::Writer w(out);
  w.byte(msg::service_request);
  w.string(service);
}

void encode_password_request(wire::Bytes& out, std::string_view user, std::string_view service,
                             std::string_view password) {
  constexpr std::string_view method = "password";
  out.clear();
  // Message number, three strings, the boolean, the password: for a 3-byte user, 14-byte service
  // and 6-byte password, 1 + 7 + 18 + 12 + 1 + 10 = 49 bytes.
  out.reserve(1 + string_size(user) + string_size(service) + string_size(method) + 1 +
              string_size(password));
  wire::Writer w(out);
  w.byte(msg::userauth_request);
  w.string(user);
  w.string(service);
  w.string(method);
  // False marks a plain login, not a password change.
  w.boolean(false);
  w.string(password);
}

bool UserauthReplies::dispatch(wire::ByteView payload) {
  switch (payload[0]) {
    case msg::service_accept:
    case msg::userauth_failure:
    case msg::userauth_success:
    case msg::userauth_passwd_changereq:
      // A reply that finds the queue full still returns true below, so it counts as handled.
      if (replies_.size() < max_queued_messages)
        replies_.emplace_back(payload.begin(), payload.end());
      changed_.notify();
      return true;
    case msg::userauth_banner: return true;  // not shown
    default:
      // The other method-specific numbers (61 to 79) belong to methods this client never asks
      // for; they are dropped, not answered.
      return payload[0] > msg::userauth_passwd_changereq && payload[0] <= 79;
  }
}

// The flag is set before the signal, since a woken next() checks it again.
void UserauthReplies::end() {
  ended_ = true;
  changed_.notify();
}

asio::awaitable<std::optional<wire::Bytes>> UserauthReplies::next() {
  while (replies_.empty() && !ended_) co_await changed_.wait();
  // Tests the queue, not ended_, so replies queued before the end are still delivered.
  if (replies_.empty()) co_return std::nullopt;
  wire::Bytes reply = std::move(replies_.front());
  replies_.pop_front();
  co_return reply;
}

}  // namespace quarnel::ssh
