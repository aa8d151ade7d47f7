// The TARGET grammar: host:port and [ipv6]:port, the host's text form and the display form.

#include "cli/target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

// Checks the parsers with tables of words, from the whole target down to bare IPv6 and IPv4
// addresses. parse_target returns either a Target or the text of an error, while the two address
// parsers return a bool and fill in their second argument. A bracketed host has to be IPv6; any
// other host is IPv4 if it fits the strict form and otherwise a name, so a mistyped address is
// still accepted. Accepted addresses are also rendered again, which fixes their canonical text.
enum class Kind { V4, V6, Name };

// display is built from the parsed parts and can differ from word: "[2001:DB8:0:0:0:0:0:1]:22"
// comes back as "[2001:db8::1]:22" and "host:0022" as "host:22".
struct Accepted {
  std::string word;
  Kind kind;
  std::string host_text;
  std::uint16_t port;
  std::string display;
};

Kind kind_of(const TargetHost& host) {
  if (std::holds_alternative<Ipv4>(host.value)) return Kind::V4;
  if (std::holds_alternative<Ipv6>(host.value)) return Kind::V6;
  return Kind::Name;
}

TEST(ParseTarget, AcceptsAddressesAndNames) {
  // Brackets mean IPv6 only if the word starts with one and the closing one stands directly before
  // the separator. That is why "[::1]x:22" and "x]:22" are names. Names are not checked or
  // trimmed: an empty host and one with a leading space both pass.
  const Accepted cases[] = {
      {"192.0.2.10:22", Kind::V4, "192.0.2.10", 22, "192.0.2.10:22"},
      {"0.0.0.0:0", Kind::V4, "0.0.0.0", 0, "0.0.0.0:0"},
      {"255.255.255.255:65535", Kind::V4, "255.255.255.255", 65535, "255.255.255.255:65535"},
      {"fileserver:2222", Kind::Name, "fileserver", 2222, "fileserver:2222"},
      {"[2001:DB8:0:0:0:0:0:1]:22", Kind::V6, "2001:db8::1", 22, "[2001:db8::1]:22"},
      {"[::1]:2222", Kind::V6, "::1", 2222, "[::1]:2222"},
      {"[::]:22", Kind::V6, "::", 22, "[::]:22"},
      {"[::ffff:192.0.2.1]:22", Kind::V6, "::ffff:192.0.2.1", 22, "[::ffff:192.0.2.1]:22"},
      {"[1:2:3:4:5:6:1.2.3.4]:22", Kind::V6, "1:2:3:4:5:6:102:304", 22, "[1:2:3:4:5:6:102:304]:22"},
      {":22", Kind::Name, "", 22, ":22"},
      {" fileserver:22", Kind::Name, " fileserver", 22, " fileserver:22"},
      {"[::1]x:22", Kind::Name, "[::1]x", 22, "[::1]x:22"},
      {"x]:22", Kind::Name, "x]", 22, "x]:22"},
      // Almost addresses are names.
      {"192.168.001.1:22", Kind::Name, "192.168.001.1", 22, "192.168.001.1:22"},
      {"1.2.3:22", Kind::Name, "1.2.3", 22, "1.2.3:22"},
      {"1.2.3.4.5:22", Kind::Name, "1.2.3.4.5", 22, "1.2.3.4.5:22"},
      {"256.1.1.1:22", Kind::Name, "256.1.1.1", 22, "256.1.1.1:22"},
      {"+1.2.3.4:22", Kind::Name, "+1.2.3.4", 22, "+1.2.3.4:22"},
      {"1.2.3.4 :22", Kind::Name, "1.2.3.4 ", 22, "1.2.3.4 :22"},
      {"1.2.3.:22", Kind::Name, "1.2.3.", 22, "1.2.3.:22"},
      // Ports: optional plus, leading zeros, the range limits.
      {"host:+22", Kind::Name, "host", 22, "host:22"},
      {"host:0022", Kind::Name, "host", 22, "host:22"},
      {"host:000000065535", Kind::Name, "host", 65535, "host:65535"},
      {"host:0", Kind::Name, "host", 0, "host:0"},
  };
  for (const auto& c : cases) {
    const auto result = parse_target(c.word);
    const auto* target = std::get_if<Target>(&result);
    // Has to be an ASSERT, as target is dereferenced below. The error text is fetched only when
    // the assertion fails, so std::get does not throw for an accepted word.
    ASSERT_NE(target, nullptr) << c.word << ": " << std::get<std::string>(result);
    EXPECT_EQ(kind_of(target->host), c.kind) << c.word;
    EXPECT_EQ(target->host.text(), c.host_text) << c.word;
    EXPECT_EQ(target->port, c.port) << c.word;
    EXPECT_EQ(target->display(), c.display) << c.word;
  }
}

TEST(ParseTarget, RejectsWithTheFirstFailure) {
  const std::string no_bracket = "[ipv6]:port closing bracket (]) not found";
  const std::string no_separator = "host:port separator (:) not found";
  const std::string no_port = "no port number specified after host:port separator (:)";
  const std::string bad_ipv6 = "invalid IPv6 address syntax";
  const std::string bad_digit = "invalid digit found in string";
  const std::string too_large = "number too large to fit in target type";
  // Without brackets the first colon separates, so "::1:22" has an empty host and the port
  // ":1:22", which fails at its first character. Port digits are read from the left: "99999x"
  // exceeds 65535 at the fifth digit, before the x, while 9999 still fits and the x is reported.
  // 4294967318 is 2^32 + 22 and would pass as port 22 if the value wrapped at 32 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"", no_separator},
      {"fileserver", no_separator},
      {"[::1]", no_separator},
      {"[", no_bracket},
      {"[::1", no_bracket},
      {"[::1:22", no_bracket},
      {"fileserver:", no_port},
      {"[::1]:", no_port},
      {"[fe80::1%eth0]:22", bad_ipv6},
      {"[fileserver]:22", bad_ipv6},
      {"[]:22", bad_ipv6},
      {"[192.0.2.1]:22", bad_ipv6},
      {"[::1]]:22", bad_ipv6},
      {"[[::1]]:22", bad_ipv6},
      {"[::1]:x", bad_digit},
      {"[fileserver]:x", bad_ipv6},  // the host is checked before the port
      {"::1:22", bad_digit},
      {"host:-22", bad_digit},
      {"host: 22", bad_digit},
      {"host:22 ", bad_digit},
      {"host:22:33", bad_digit},
      {"host:+", bad_digit},
      {"host:++22", bad_digit},
      {"host:2a", bad_digit},
      {"host:６", bad_digit},
      {"host:65536", too_large},
      {"host:4294967318", too_large},
      {"host:99999x", too_large},  // overflow is met before the bad character
      {"host:9999x", bad_digit},
  };
  for (const auto& [word, reason] : cases) {
    const auto result = parse_target(word);
    const auto* error = std::get_if<std::string>(&result);
    ASSERT_NE(error, nullptr) << word;
    EXPECT_EQ(*error, reason) << word;
  }
}

TEST(ParseIpv6, AcceptsTheTextFormsOfRfc4291AndRendersRfc5952) {
  const std::pair<std::string, std::string> cases[] = {
      {"0:0:0:0:0:0:0:0", "::"},
      {"::", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::2", "::0.0.0.2"},  // first 96 bits zero: IPv4-compatible form
      {"::c000:201", "::192.0.2.1"},
      {"::192.0.2.1", "::192.0.2.1"},
      {"::1:0", "::0.1.0.0"},
      {"::1:0:0", "::1:0:0"},
      {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
      {"0:0:0:0:0:ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::1:ffff:1.2.3.4", "::1:ffff:102:304"},
      {"::fffe:1.2.3.4", "::fffe:102:304"},
      {"1::", "1::"},
      {"1::1", "1::1"},
      {"2001:db8::", "2001:db8::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group is never "::"
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run wins
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs wins
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"fe80::abcd:ef01", "fe80::abcd:ef01"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304"},
      {"::0001", "::1"},
  };
  for (const auto& [input, text] : cases) {
    Ipv6 address;
    ASSERT_TRUE(parse_ipv6(input, address)) << input;
    EXPECT_EQ(TargetHost{address}.text(), text) << input;
  }
}

TEST(ParseIpv6, RejectsOtherTexts) {
  const std::string cases[] = {
      "",
      ":",
      ":::",
      "1",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7::8",
      "::1:2:3:4:5:6:7:8",
      "1::2::3",
      ":1::",
      "1::2:",
      ":1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8:",
      "12345::",
      "g::",
      "::1 ",
      " ::1",
      "fe80::1%eth0",
      "[::1]",
      "::1.2.3",
      "::1.2.3.04",
      "::256.1.1.1",
      "1.2.3.4",
      "1.2.3.4::",
      "::1.2.3.4:1",
      "1:2:3:4:5:6:7:1.2.3.4",
      "1:2:3:4:5:6::1.2.3.4",
      "::+1",
      "::-1",
      "0x1::",
  };
  for (const auto& input : cases) {
    Ipv6 address;
    // Only the refusal is checked; what a failed parse leaves in address is left open.
    EXPECT_FALSE(parse_ipv6(input, address)) << input;
  }
}

TEST(ParseIpv4, IsStrictDottedDecimal) {
  const std::pair<std::string, bool> cases[] = {
      {"0.0.0.0", true},     {"10.0.0.1", true},    {"255.255.255.255", true}, {"1.20.100.0", true},
      {"", false},           {"1.2.3", false},      {"1.2.3.4.", false},       {".1.2.3.4", false},
      {"1..2.3", false},     {"01.2.3.4", false},   {"1.2.3.00", false},       {"256.0.0.0", false},
      {"1.2.3.1000", false}, {"0001.2.3.4", false}, {"+1.2.3.4", false},       {"1.2.3.-4", false},
      {" 1.2.3.4", false},   {"1.2.3.4 ", false},   {"1.2.3.a", false},
  };
  for (const auto& [input, ok] : cases) {
    Ipv4 address;
    EXPECT_EQ(parse_ipv4(input, address), ok) << input;
  }
  Ipv4 address;
  ASSERT_TRUE(parse_ipv4("192.0.2.250", address));
  // Octets are stored in the order of the text.
  EXPECT_EQ(address.octets, (std::array<std::uint8_t, 4>{192, 0, 2, 250}));
}

}  // namespace
}  // namespace quarnel
