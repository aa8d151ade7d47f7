// Printed forms of the SSH client's channel messages (the subsystem reply line) and channel-open
// failure reasons.
#include <gtest/gtest.h>

#include "ssh/client.hpp"
#include "ssh/errors.hpp"

namespace quarnel::ssh {
namespace {

using Kind = ChannelMessage::Kind;

// Fields that fill does not touch keep their defaults. fill is a plain function pointer, which a
// lambda converts to as long as it captures nothing; null suits kinds without fields.
ChannelMessage make(Kind kind, void (*fill)(ChannelMessage&) = nullptr) {
  ChannelMessage m;
  m.kind = kind;
  if (fill) fill(m);
  return m;
}

TEST(ChannelMessageTest, DebugForms) {
  // Data prints as decimal byte values, not text, so {104, 105} does not become "hi". The exit
  // status 4294967295 is the largest unsigned 32-bit value and would show as -1 if it were handled
  // as signed.
  const std::pair<ChannelMessage, const char*> cases[] = {
      {make(Kind::Success), "Success"},
      {make(Kind::Failure), "Failure"},
      {make(Kind::Eof), "Eof"},
      {make(Kind::Close), "Close"},
      {make(Kind::Data,
            [](ChannelMessage& m) {
              m.data = {0, 0, 0, 5, 2};
            }),
       "Data { data: [0, 0, 0, 5, 2] }"},
      {make(Kind::ExtendedData,
            [](ChannelMessage& m) {
              m.data = {104, 105};
              m.ext = 1;
            }),
       "ExtendedData { data: [104, 105], ext: 1 }"},
      {make(Kind::ExitStatus, [](ChannelMessage& m) { m.exit_status = 4294967295u; }),
       "ExitStatus { exit_status: 4294967295 }"},
      {make(Kind::ExitSignal,
            [](ChannelMessage& m) {
              m.signal_name = "TERM";
              m.core_dumped = true;
              // The quotes and the line break must come out escaped, which keeps the printed form
              // on one line. lang_tag is left unset and still appears, as "".
              m.error_message = "killed \"now\"\n";
            }),
       "ExitSignal { signal_name: \"TERM\", core_dumped: true, error_message: \"killed \\\"now\\\"\\n\", "
       "lang_tag: \"\" }"},
      {make(Kind::XonXoff, [](ChannelMessage& m) { m.client_can_do = false; }),
       "XonXoff { client_can_do: false }"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(message.debug(), expected);
}

TEST(ChannelMessageTest, OpenFailureReasons) {
  const std::pair<OpenFailureReason, const char*> cases[] = {
      {OpenFailureReason::AdministrativelyProhibited, "AdministrativelyProhibited"},
      {OpenFailureReason::ConnectFailed, "ConnectFailed"},
      {OpenFailureReason::UnknownChannelType, "UnknownChannelType"},
      {OpenFailureReason::ResourceShortage, "ResourceShortage"},
      {OpenFailureReason::Unknown, "Unknown"},
  };
  for (const auto& [reason, text] : cases) EXPECT_EQ(to_string(reason), text);
  const auto reason = to_string(OpenFailureReason::ResourceShortage);
  // Plain Kind means ChannelMessage::Kind in this file, so the error kind needs ssh:: in front.
  // The reason's word goes into the parentheses after the kind's.
  EXPECT_EQ(error(ssh::Kind::ChannelOpenFailure, reason).debug(),
            "ChannelOpenFailure(ResourceShortage)");
}

}  // namespace
}  // namespace quarnel::ssh
