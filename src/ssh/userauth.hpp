#pragma once
// User authentication, the client's side (RFC 4252): the requests we send, encoded, and the
// server's replies to them, queued in order for the login that reads them. A reply is known by
// its message number; none of its fields is read.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <deque>
#include <optional>
#include <string_view>

#include "wire/codec.hpp"
#include "wire/signal.hpp"

namespace quarnel::ssh {

// Each encoder replaces the contents of `out` with the payload.

// SSH_MSG_SERVICE_REQUEST (RFC 4253 section 10).
void encode_service_request(wire::Bytes& out, std::string_view service);
// SSH_MSG_USERAUTH_REQUEST, method "password" without a new password (section 8). The whole
// payload is reserved before anything is written, so that no reallocation leaves a copy of the
// password behind; wiping `out` is the caller's.
void encode_password_request(wire::Bytes& out, std::string_view user, std::string_view service,
                             std::string_view password);

// The replies to our SERVICE_REQUEST and USERAUTH_REQUEST: SERVICE_ACCEPT, USERAUTH_FAILURE,
// USERAUTH_SUCCESS and USERAUTH_PASSWD_CHANGEREQ.
class UserauthReplies {
 public:
  explicit UserauthReplies(const asio::any_io_executor& executor) : changed_(executor) {}
  UserauthReplies(const UserauthReplies&) = delete;
  UserauthReplies& operator=(const UserauthReplies&) = delete;

  // Queues a reply, and drops a banner or a message of another method (61 to 79); false for any
  // other message number. Unread replies beyond max_queued_messages are dropped.
  bool dispatch(wire::ByteView payload);
  // The connection has ended: nothing more is queued.
  void end();
  // The next reply, in order; nullopt once the connection has ended and every reply queued
  // before has been read.
  asio::awaitable<std::optional<wire::Bytes>> next();

 private:
  std::deque<wire::Bytes> replies_;
  bool ended_ = false;
  wire::Signal changed_;
};

}  // namespace quarnel::ssh
