#pragma once
// The SSH server named on the command line: host and port.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel {

struct Ipv4 {
  std::array<std::uint8_t, 4> octets{};
  bool operator==(const Ipv4&) const = default;
};
struct Ipv6 {
  std::array<std::uint8_t, 16> octets{};
  bool operator==(const Ipv6&) const = default;
};

// An IPv4 address, an IPv6 address, or a host name kept exactly as written.
struct TargetHost {
  std::variant<Ipv4, Ipv6, std::string> value;

  // Dotted decimal, canonical IPv6 text without brackets, or the name as written.
  std::string text() const;
  bool operator==(const TargetHost&) const = default;
};

struct Target {
  TargetHost host;
  std::uint16_t port = 0;

  // host:port, with an IPv6 address in brackets: [2001:db8::1]:22
  std::string display() const;
  bool operator==(const Target&) const = default;
};

// Parses "host:port" / "[ipv6]:port". On failure returns the one-line reason.
std::variant<Target, std::string> parse_target(std::string_view text);

// Strict dotted decimal and RFC 4291 text forms (no zone index).
bool parse_ipv4(std::string_view text, Ipv4& out);
bool parse_ipv6(std::string_view text, Ipv6& out);

}  // namespace quarnel
