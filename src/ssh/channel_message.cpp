// The debug form of channel messages, as the program prints a subsystem's first reply.
#include "ssh/channel_message.hpp"

#include <initializer_list>
#include <utility>

#include "base/escape.hpp"

namespace quarnel::ssh {

// Builds channel messages and renders them as text. debug() picks the fields that belong to the
// message's kind, turns each value into a string and has one helper join them in braces; kinds
// without fields give just their name.
ChannelMessage channel_message(ChannelMessage::Kind kind) {
  ChannelMessage m;
  m.kind = kind;
  return m;
}

std::string to_string(OpenFailureReason reason) {
  switch (reason) {
    case OpenFailureReason::AdministrativelyProhibited: return "AdministrativelyProhibited";
    case OpenFailureReason::ConnectFailed: return "ConnectFailed";
    case OpenFailureReason::UnknownChannelType: return "UnknownChannelType";
    case OpenFailureReason::ResourceShortage: return "ResourceShortage";
    // Leaves the switch to share the final return with values outside the enumerators.
    case OpenFailureReason::Unknown: break;
  }
  return "Unknown";
}

namespace {

// Data as a list of byte values: [0, 0, 0, 5, 2].
std::string bytes_debug(const wire::Bytes& data) {
  std::string out = "[";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ", ";
    // The byte is widened to an integer here, so 5 prints as the digit 5 and not as a control
    // character.
    out += std::to_string(data[i]);
  }
  return out + "]";
}

std::string fields(const char* name,
                   std::initializer_list<std::pair<const char*, std::string>> values) {
  std::string out = std::string(name) + " {";
  // A space before the first field, a comma before later ones: exit_status 0 gives "ExitStatus {",
  // then " exit_status: 0", then " }".
  const char* sep = " ";
  for (const auto& [field, value] : values) {
    out += sep;
    out += field;
    out += ": ";
    out += value;
    sep = ", ";
  }
  return out + " }";
}

std::string flag(bool v) { return v ? "true" : "false"; }

}  // namespace

// The using-declaration is needed because the to_string for OpenFailureReason in this namespace
// would otherwise hide the standard overloads for integers.
std::string ChannelMessage::debug() const {
  using std::to_string;
  switch (kind) {
    case Kind::Data: return fields("Data", {{"data", bytes_debug(data)}});
    case Kind::ExtendedData:
      return fields("ExtendedData", {{"data", bytes_debug(data)}, {"ext", to_string(ext)}});
    case Kind::Eof: return "Eof";
    case Kind::Close: return "Close";
    case Kind::Success: return "Success";
    case Kind::Failure: return "Failure";
    case Kind::ExitStatus: return fields("ExitStatus", {{"exit_status", to_string(exit_status)}});
    case Kind::ExitSignal:
      return fields("ExitSignal", {{"signal_name", debug_quote(signal_name)},
                                   {"core_dumped", flag(core_dumped)},
                                   {"error_message", debug_quote(error_message)},
                                   {"lang_tag", debug_quote(lang_tag)}});
    case Kind::XonXoff: return fields("XonXoff", {{"client_can_do", flag(client_can_do)}});
  }
  // Reached only when kind holds no declared enumerator, as each case above returns.
  return "Unknown";
}

}  // namespace quarnel::ssh
