#pragma once
// SSH message numbers (RFC 4250 section 4.1) and the extension names this client uses.

#include <cstddef>
#include <cstdint>

namespace quarnel::ssh {

// Unread login replies and channel messages beyond this bound are dropped; data, which the
// window bounds, never is.
inline constexpr std::size_t max_queued_messages = 1024;

}  // namespace quarnel::ssh

namespace quarnel::ssh::msg {

// Transport layer generic (RFC 4253 section 12).
inline constexpr std::uint8_t disconnect = 1;
inline constexpr std::uint8_t ignore = 2;
inline constexpr std::uint8_t unimplemented = 3;
inline constexpr std::uint8_t debug = 4;
inline constexpr std::uint8_t service_request = 5;
inline constexpr std::uint8_t service_accept = 6;
inline constexpr std::uint8_t ext_info = 7;  // RFC 8308
// Algorithm negotiation and key exchange.
inline constexpr std::uint8_t kexinit = 20;
inline constexpr std::uint8_t newkeys = 21;
inline constexpr std::uint8_t kex_init = 30;   // KEXDH_INIT / KEX_ECDH_INIT
inline constexpr std::uint8_t kex_reply = 31;  // KEXDH_REPLY / KEX_ECDH_REPLY
// User authentication (RFC 4252).
inline constexpr std::uint8_t userauth_request = 50;
inline constexpr std::uint8_t userauth_failure = 51;
inline constexpr std::uint8_t userauth_success = 52;
inline constexpr std::uint8_t userauth_banner = 53;
inline constexpr std::uint8_t userauth_passwd_changereq = 60;  // RFC 4252 section 8
// Connection protocol (RFC 4254).
inline constexpr std::uint8_t global_request = 80;
inline constexpr std::uint8_t request_success = 81;
inline constexpr std::uint8_t request_failure = 82;
inline constexpr std::uint8_t channel_open = 90;
inline constexpr std::uint8_t channel_open_confirmation = 91;
inline constexpr std::uint8_t channel_open_failure = 92;
inline constexpr std::uint8_t channel_window_adjust = 93;
inline constexpr std::uint8_t channel_data = 94;
inline constexpr std::uint8_t channel_extended_data = 95;
inline constexpr std::uint8_t channel_eof = 96;
inline constexpr std::uint8_t channel_close = 97;
inline constexpr std::uint8_t channel_request = 98;
inline constexpr std::uint8_t channel_success = 99;
inline constexpr std::uint8_t channel_failure = 100;

// Messages a party may send while a key exchange runs (RFC 4253 section 7.1): the transport's
// generic messages and the kex messages themselves.
inline bool allowed_during_kex(std::uint8_t type) {
  return (type >= 1 && type <= 4) || (type >= 20 && type <= 49);
}

// The connection protocol's range (RFC 4250 section 4.1.2).
inline bool connection_layer(std::uint8_t type) { return type >= 80 && type <= 127; }

// What the transport hands to the services above it: the user authentication and connection
// protocols' ranges (RFC 4250 section 4.1.2), and the SERVICE_ACCEPT that starts the first.
inline bool service_layer(std::uint8_t type) {
  return type == service_accept || (type >= 50 && type <= 127);
}

}  // namespace quarnel::ssh::msg
