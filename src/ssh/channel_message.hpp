#pragma once
// A message the server sent for one channel (RFC 4254), as the program reads it from a channel.

#include <cstdint>
#include <string>

#include "wire/codec.hpp"

namespace quarnel::ssh {

// SSH_MSG_CHANNEL_OPEN_FAILURE reason codes 1 to 4 (section 5.1), and any other.
enum class OpenFailureReason {
  AdministrativelyProhibited,
  ConnectFailed,
  UnknownChannelType,
  ResourceShortage,
  Unknown
};
std::string to_string(OpenFailureReason reason);

struct ChannelMessage {
  enum class Kind {
    Data,
    ExtendedData,
    Eof,
    Close,
    Success,
    Failure,
    ExitStatus,
    ExitSignal,
    XonXoff
  };
  Kind kind;
  // Fields used by the kinds that carry them.
  wire::Bytes data;                                  // Data, ExtendedData
  std::uint32_t ext = 0;                             // ExtendedData
  std::uint32_t exit_status = 0;                     // ExitStatus
  std::string signal_name, error_message, lang_tag;  // ExitSignal
  bool core_dumped = false;                          // ExitSignal
  bool client_can_do = false;                        // XonXoff

  // Success, ExitStatus { exit_status: 0 }, Data { data: [0, 0, 0, 5, 2] }, ...
  std::string debug() const;
};

// A ChannelMessage of `kind` with every other field empty.
ChannelMessage channel_message(ChannelMessage::Kind kind);

}  // namespace quarnel::ssh
