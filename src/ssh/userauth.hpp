#pragma once
// User authentication, the client's side (RFC 4252): the requests we send, encoded.

#include <string_view>

#include "wire/codec.hpp"

namespace quarnel::ssh {

// Each encoder replaces the contents of `out` with the payload.

// SSH_MSG_SERVICE_REQUEST (RFC 4253 section 10).
void encode_service_request(wire::Bytes& out, std::string_view service);
// SSH_MSG_USERAUTH_REQUEST, method "password" without a new password (section 8). The whole
// payload is reserved before anything is written, so that no reallocation leaves a copy of the
// password behind; wiping `out` is the caller's.
void encode_password_request(wire::Bytes& out, std::string_view user, std::string_view service,
                             std::string_view password);

}  // namespace quarnel::ssh
