// The connection protocol's codec (RFC 4254): every message we send encoded to its exact bytes
// and decoded back, every message the server sends decoded, and the malformed ones rejected or
// read leniently, each as the client has always taken them.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {
namespace {

using wire::Bytes;

// Bytes written as hex pairs, with 'quoted' text for its ASCII bytes; spaces are ignored:
// "5e 00000002 'ab'" is 0x5e, 0, 0, 0, 2, 'a', 'b'.
Bytes bytes(std::string_view written) {
  // Each branch moves i past what it consumed, so the loop header has no step. Spaces may stand
  // between pairs and quoted runs but not inside a pair.
  Bytes out;
  for (std::size_t i = 0; i < written.size();) {
    if (written[i] == ' ') {
      ++i;
    } else if (written[i] == '\'') {
      // The closing quote ends the run, so the text itself cannot hold one, and an opening quote
      // must have its partner. Spaces inside are kept: 'no way' gives six bytes.
      std::size_t end = written.find('\'', i + 1);
      for (char c : written.substr(i + 1, end - i - 1)) out.push_back(static_cast<std::uint8_t>(c));
      i = end + 1;
    } else {
      // Digits are taken two at a time, so a group needs an even number of them: "00000007"
      // becomes the bytes 0, 0, 0, 7, a big-endian 32-bit number.
      std::string pair(written.substr(i, 2));
      out.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// The quotes make an empty string visible as '' in the expected texts.
std::string text(wire::ByteView data) {
  std::string out = "'";
  out.append(wire::as_text(data));
  return out += "'";
}

// A payload as the client decodes it, each field in order, or the error it is rejected with.
std::string decoded(wire::ByteView payload) {
  using std::to_string;
  // A decoder's Error turns into ordinary text, so accepted and refused payloads can share one
  // table of expected strings.
  try {
    // The first byte is the message number and picks the decoder, so the payload must not be
    // empty.
    switch (payload[0]) {
      case msg::global_request: {
        auto m = decode_global_request(payload);
        return "GlobalRequest " + text(wire::as_bytes(m.name)) + " " + to_string(m.want_reply);
      }
      case msg::channel_open: {
        auto m = decode_channel_open(payload);
        return "ChannelOpen " + text(wire::as_bytes(m.type)) + " " + to_string(m.sender) + " " +
               to_string(m.window) + " " + to_string(m.max_packet);
      }
      case msg::channel_open_confirmation: {
        auto m = decode_channel_open_confirmation(payload);
        return "ChannelOpenConfirmation " + to_string(m.recipient) + " " + to_string(m.sender) +
               " " + to_string(m.window) + " " + to_string(m.max_packet);
      }
      case msg::channel_open_failure: {
        auto m = decode_channel_open_failure(payload);
        return "ChannelOpenFailure " + to_string(m.recipient) + " " + to_string(m.reason) + " " +
               text(wire::as_bytes(m.description));
      }
      case msg::channel_window_adjust: {
        auto m = decode_channel_window_adjust(payload);
        return "ChannelWindowAdjust " + to_string(m.recipient) + " " + to_string(m.bytes);
      }
      case msg::channel_data: {
        auto m = decode_channel_data(payload);
        return "ChannelData " + to_string(m.recipient) + " " + text(m.data);
      }
      case msg::channel_extended_data: {
        auto m = decode_channel_extended_data(payload);
        return "ChannelExtendedData " + to_string(m.recipient) + " " + to_string(m.code) + " " +
               text(m.data);
      }
      case msg::channel_request: {
        auto m = decode_channel_request(payload);
        // message is set for requests whose contents are decoded, such as exit-status, and its own
        // debug form is appended; for 'keepalive' it is empty and nothing follows the flag. The
        // conditional needs its parentheses because + binds more tightly than ?:.
        return "ChannelRequest " + to_string(m.recipient) + " " + text(wire::as_bytes(m.name)) +
               " " + to_string(m.want_reply) + (m.message ? " " + m.message->debug() : "");
      }
      // Messages with just a channel number to show, such as CHANNEL_CLOSE and CHANNEL_FAILURE,
      // end here, and so does any type without a case above.
      default: return "Channel " + to_string(decode_recipient(payload));
    }
  } catch (const Error& e) {
    return "rejected " + e.debug();
  }
}

// The exact bytes matter as well as the way back: an encoder and a decoder with the same mistake
// would agree with each other but not with the written bytes.
TEST(ConnectionMessages, EncodedExactlyAndDecodedBack) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> encode;
    const char* bytes;
    // Null skips decoding back. REQUEST_FAILURE is the single byte 52 with no channel number, so
    // the default case of decoded would have no channel to print.
    const char* decoded;
  };
  // Strings carry their length first: 'channel open refused' is 20 characters, hence 00000014. The
  // open failure ends with an empty language tag that the caller does not pass. Channel 0xffffffff
  // checks that numbers stay unsigned, printing 4294967295 and not -1.
  const Case cases[] = {
      {"CHANNEL_OPEN", [](Bytes& out) { encode_channel_open(out, "session", 2, 2097152, 32768); },
       "5a 00000007 'session' 00000002 00200000 00008000", "ChannelOpen 'session' 2 2097152 32768"},
      {"CHANNEL_OPEN_FAILURE",
       [](Bytes& out) { encode_channel_open_failure(out, 9, 1, "channel open refused"); },
       "5c 00000009 00000001 00000014 'channel open refused' 00000000",
       "ChannelOpenFailure 9 1 'channel open refused'"},
      {"CHANNEL_WINDOW_ADJUST", [](Bytes& out) { encode_channel_window_adjust(out, 7, 1048576); },
       "5d 00000007 00100000", "ChannelWindowAdjust 7 1048576"},
      {"CHANNEL_DATA", [](Bytes& out) { encode_channel_data(out, 7, wire::as_bytes("abc")); },
       "5e 00000007 00000003 'abc'", "ChannelData 7 'abc'"},
      {"CHANNEL_DATA, empty", [](Bytes& out) { encode_channel_data(out, 0xffffffff, {}); },
       "5e ffffffff 00000000", "ChannelData 4294967295 ''"},
      {"CHANNEL_CLOSE", [](Bytes& out) { encode_channel_close(out, 7); }, "61 00000007",
       "Channel 7"},
      {"CHANNEL_REQUEST subsystem", [](Bytes& out) { encode_subsystem_request(out, 7, "sftp"); },
       "62 00000007 00000009 'subsystem' 01 00000004 'sftp'", "ChannelRequest 7 'subsystem' 1"},
      {"CHANNEL_FAILURE", [](Bytes& out) { encode_channel_failure(out, 7); }, "64 00000007",
       "Channel 7"},
      {"REQUEST_FAILURE", [](Bytes& out) { encode_request_failure(out); }, "52", nullptr},
  };
  for (const Case& c : cases) {
    Bytes out = {0xee, 0xee};  // an encoder replaces what was there
    c.encode(out);
    EXPECT_EQ(out, bytes(c.bytes)) << c.name;
    if (c.decoded) {
      EXPECT_EQ(decoded(out), c.decoded) << c.name;
    }
  }
}

// Messages only the server sends, well formed, malformed and truncated. A DATA, EXTENDED_DATA or
// OPEN_CONFIRMATION that misses a field breaks the protocol; in the others a missing field reads
// as zero or empty, and bytes after the last field are ignored.
TEST(ConnectionMessages, ServerMessagesDecoded) {
  // A partly present number counts as missing: the two bytes 0000 after 'x11' give 0, and so do
  // the three bytes of "63 000002", not 2. In a channel request, a name whose length runs past the
  // end reads as empty: 00000010 promises 16 bytes where 10 are left, so the name is '' and the
  // final 01 is not taken as the want-reply flag. In CHANNEL_DATA the same shortage, 3 bytes
  // promised and 2 present, is rejected.
  const std::pair<const char*, const char*> cases[] = {
      {"50 00000015 'keepalive@openssh.com' 01", "GlobalRequest 'keepalive@openssh.com' 1"},
      {"50 00000015 'keepalive@openssh.com'", "GlobalRequest 'keepalive@openssh.com' 0"},
      {"50", "GlobalRequest '' 0"},
      {"5a 0000000c 'x11-forwards' 00000005", "ChannelOpen 'x11-forwards' 5 0 0"},
      {"5a 00000003 'x11' 0000", "ChannelOpen 'x11' 0 0 0"},
      {"5b 00000002 00000007 00200000 00008000", "ChannelOpenConfirmation 2 7 2097152 32768"},
      {"5b 00000002 00000007 00200000 00008000 ff", "ChannelOpenConfirmation 2 7 2097152 32768"},
      {"5b 00000002 00000007 00200000", "rejected Inconsistent"},
      {"5b 00000002 00000007 00200000 000080", "rejected Inconsistent"},
      {"5c 00000002 00000002 00000006 'no way' 00000000", "ChannelOpenFailure 2 2 'no way'"},
      {"5c 00000002", "ChannelOpenFailure 2 0 ''"},
      {"5d 00000002 ffffffff", "ChannelWindowAdjust 2 4294967295"},
      {"5d 00000002 0000", "ChannelWindowAdjust 2 0"},
      {"5e 00000002 00000002 'hi' 'x'", "ChannelData 2 'hi'"},
      {"5e 00000002 00000003 'hi'", "rejected Inconsistent"},
      {"5e 00000002", "rejected Inconsistent"},
      {"5e", "rejected Inconsistent"},
      {"5f 00000002 00000001 00000003 'err'", "ChannelExtendedData 2 1 'err'"},
      {"5f 00000002 00000001", "rejected Inconsistent"},
      {"60 00000002", "Channel 2"},
      {"63 00000002", "Channel 2"},
      {"63 000002", "Channel 0"},
      {"62 00000002 0000000b 'exit-status' 00 00000003",
       "ChannelRequest 2 'exit-status' 0 ExitStatus { exit_status: 3 }"},
      {"62 00000002 0000000b 'exit-status' 00",
       "ChannelRequest 2 'exit-status' 0 ExitStatus { exit_status: 0 }"},
      {"62 00000002 0000000b 'exit-signal' 00 00000004 'TERM' 01 00000004 'gone' 00000000",
       "ChannelRequest 2 'exit-signal' 0 ExitSignal { signal_name: \"TERM\", core_dumped: true, "
       "error_message: \"gone\", lang_tag: \"\" }"},
      {"62 00000002 00000008 'xon-xoff' 00 01",
       "ChannelRequest 2 'xon-xoff' 0 XonXoff { client_can_do: true }"},
      {"62 00000002 00000009 'keepalive' 01", "ChannelRequest 2 'keepalive' 1"},
      {"62 00000002 00000009 'keepalive'", "ChannelRequest 2 'keepalive' 0"},
      {"62 00000002 00000010 'keepalive' 01", "ChannelRequest 2 '' 0"},
  };
  // The written payload doubles as the label of a failure, so the table needs no names.
  for (const auto& [payload, expected] : cases)
    EXPECT_EQ(decoded(bytes(payload)), expected) << payload;
}

}  // namespace
}  // namespace quarnel::ssh
