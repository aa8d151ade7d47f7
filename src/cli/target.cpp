// The TARGET word: "host:port" or "[ipv6]:port".

#include "cli/target.hpp"

#include <cstddef>
#include <vector>

namespace quarnel {
namespace {

// Turns the target word into a host and a port, and turns hosts back into text. parse_target cuts
// the word at the separating colon, tries the host part as bracketed IPv6, then as IPv4, and
// otherwise keeps it as a name, and reads the port last. The IPv6 parser collects 16-bit groups on
// each side of "::" and hands a dotted tail to the IPv4 parser. The parsers work on views and keep
// no state between calls; failures come back as false or as a message.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hexadecimal digit, which parse_group tests before it
// converts the digit to unsigned.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One 16-bit group of RFC 4291 section 2.2: one to four hexadecimal digits.
bool parse_group(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    const int digit = hex_value(c);
    if (digit < 0) return false;
    // Cannot overflow: the length check above admits four digits, so the largest value is 0xFFFF,
    // which also fits the cast below.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Splits a colon-separated run of groups (an empty text is no groups at all). The last element
// may be a dotted IPv4 address when ipv4_tail_allowed; it counts as two groups.
bool parse_groups(std::string_view text, bool ipv4_tail_allowed, std::vector<std::uint16_t>& out) {
  // True here means no groups, which is what stands on a bare side of "::". An empty piece met
  // later, as after the colon in "1:", goes to parse_group and fails. On failure out may keep
  // groups already added; parse_ipv6 holds them in local vectors that it then drops.
  if (text.empty()) return true;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    const bool last = colon == std::string_view::npos;
    if (last && ipv4_tail_allowed && piece.find('.') != std::string_view::npos) {
      Ipv4 tail;
      if (!parse_ipv4(piece, tail)) return false;
      // The first octet is the high byte: 192 and 168 give 0xC0A8.
      out.push_back(static_cast<std::uint16_t>(tail.octets[0] << 8 | tail.octets[1]));
      out.push_back(static_cast<std::uint16_t>(tail.octets[2] << 8 | tail.octets[3]));
      return true;
    }
    std::uint16_t group = 0;
    if (!parse_group(piece, group)) return false;
    out.push_back(group);
    if (last) return true;
    text.remove_prefix(colon + 1);
  }
}

// Reads four octets from the pointer, so the caller must have that many left; ipv6_text passes the
// last four of its sixteen.
void append_dotted(std::string& out, const std::uint8_t* octets) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(octets[i]);
  }
}

// RFC 5952 section 4, with the IPv4-compatible and IPv4-mapped forms of RFC 4291 section 2.2
// item 3.
std::string ipv6_text(const Ipv6& address) {
  const auto& b = address.octets;
  std::uint16_t groups[8];
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);

  bool first_80_zero = true;
  for (int i = 0; i < 5; ++i) first_80_zero = first_80_zero && groups[i] == 0;
  if (first_80_zero && groups[5] == 0) {
    if (groups[6] == 0 && groups[7] == 0) return "::";
    if (groups[6] == 0 && groups[7] == 1) return "::1";
    std::string out = "::";
    append_dotted(out, &b[12]);
    return out;
  }
  if (first_80_zero && groups[5] == 0xFFFF) {
    std::string out = "::ffff:";
    append_dotted(out, &b[12]);
    return out;
  }

  // The longest run of at least two zero groups, the first one on ties.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Starting from length 1, the strict comparison skips a lone zero group and keeps the earlier
    // of two equal runs: 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Moves to the last group of the run; the loop's own increment then steps past it.
      i += best_length - 1;
      continue;
    }
    // After "::" the separator is already there, so no further colon is added.
    if (!out.empty() && out.back() != ':') out += ':';
    const unsigned g = groups[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (g >> shift) & 0xF;
      // Drops leading zeros but always writes the last digit: 0x0db8 gives "db8" and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
  }
  return out;
}

// An unsigned 16-bit decimal: an optional leading '+', then digits only. The messages are those
// of the command line's integer conversion.
bool parse_port(std::string_view text, std::uint16_t& port, std::string& error) {
  // A lone "+" is not stripped, so it fails below as an invalid digit. An empty text would pass as
  // port 0; parse_target rejects it beforehand.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  unsigned value = 0;
  for (const char c : text) {
    if (!is_digit(c)) {
      error = "invalid digit found in string";
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value never exceeds 655359 before the return, however long the
    // text is.
    if (value > 0xFFFF) {
      error = "number too large to fit in target type";
      return false;
    }
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

// Fills a local result and copies it to out at the end, so out is unchanged on failure. The limit
// of 15 characters is four three-digit numbers and three dots.
bool parse_ipv4(std::string_view text, Ipv4& out) {
  if (text.empty() || text.size() > 15) return false;
  Ipv4 result;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && is_digit(text[digits])) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && text.front() == '0') return false;  // no leading zeros
    result.octets[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return false;
  out = result;
  return true;
}

bool parse_ipv6(std::string_view text, Ipv6& out) {
  std::vector<std::uint16_t> head, tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return false;
  } else {
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return false;
    // A dotted tail is refused before "::" because it may stand only at the very end of the
    // address.
    if (!parse_groups(text.substr(0, gap), false, head)) return false;
    if (!parse_groups(after, true, tail)) return false;
    if (head.size() + tail.size() > 7) return false;  // "::" stands for at least one group
  }
  std::uint16_t groups[8] = {};
  for (std::size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  // Right-aligns the groups after "::", leaving the zeros between: with head 2001, db8 and tail 1,
  // the 1 lands in groups[7].
  for (std::size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  for (std::size_t i = 0; i < 8; ++i) {
    out.octets[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out.octets[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return true;
}

std::string TargetHost::text() const {
  if (const auto* v4 = std::get_if<Ipv4>(&value)) {
    std::string out;
    append_dotted(out, v4->octets.data());
    return out;
  }
  if (const auto* v6 = std::get_if<Ipv6>(&value)) return ipv6_text(*v6);
  return std::get<std::string>(value);
}

// The brackets keep the colons of an IPv6 address apart from the one before the port, as
// parse_target expects.
std::string Target::display() const {
  // Appended piece by piece: "[" + std::string&& trips GCC 12's -Wrestrict false positive in
  // basic_string::insert (GCC bug 105329).
  const bool bracketed = std::holds_alternative<Ipv6>(host.value);
  std::string out = bracketed ? "[" : "";
  out += host.text();
  out += bracketed ? "]:" : ":";
  out += std::to_string(port);
  return out;
}

std::variant<Target, std::string> parse_target(std::string_view text) {
  std::size_t separator = std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return std::string("[ipv6]:port closing bracket (]) not found");
    // Searching from the bracket on skips the colons inside the address. Without brackets the
    // first colon separates, so a bare "::1" yields an empty host and the port text ":1", which
    // parse_port rejects.
    separator = text.find(':', close);
  } else {
    separator = text.find(':');
  }
  if (separator == std::string_view::npos) return std::string("host:port separator (:) not found");

  const std::string_view host_text = text.substr(0, separator);
  const std::string_view port_text = text.substr(separator + 1);
  if (port_text.empty())
    return std::string("no port number specified after host:port separator (:)");

  Target target;
  Ipv4 v4;
  if (host_text.size() >= 2 && host_text.front() == '[' && host_text.back() == ']') {
    Ipv6 v6;
    if (!parse_ipv6(host_text.substr(1, host_text.size() - 2), v6)) {
      return std::string("invalid IPv6 address syntax");
    }
    target.host.value = v6;
  } else if (parse_ipv4(host_text, v4)) {
    target.host.value = v4;
  } else {
    target.host.value = std::string(host_text);
  }

  std::string error;
  // Read after the host, so when both are bad the IPv6 error is the one reported.
  if (!parse_port(port_text, target.port, error)) return error;
  return target;
}

}  // namespace quarnel
