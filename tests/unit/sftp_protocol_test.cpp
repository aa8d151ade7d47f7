// SFTP version 3 packets (draft-ietf-secsh-filexfer-02): the requests this client sends, byte for
// byte, and the decoding of every reply it accepts, malformed ones included. Expected bytes are
// written out by hand from the draft's layouts, one field per group.
#include "sftp/protocol.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <string>

#include "support/hex.hpp"

namespace quarnel::sftp::protocol {
namespace {

using quarnel::testing::hex;
using wire::Bytes;

// Writes two lowercase digits per byte, high half first, with no separators: 0x2f becomes "2f".
// Expected strings that contain spaces therefore go through hex() and back through this function
// before they are compared.
std::string hex_of(wire::ByteView bytes) {
  std::string out;
  // The comma keeps both appends in the one statement that forms the loop body.
  for (std::uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Runs a decoder over the bytes: the text it makes of its result, or the error's debug form.
template <typename Decode>
std::string decoded(const char* bytes, Decode decode) {
  // The decoder reads from this local buffer, so it has to turn its result into a string of its
  // own before it returns. The lambdas in the tests below do that inside the call.
  const Bytes input = hex(bytes);
  wire::Reader in(input);
  try {
    return decode(in);
  } catch (const Error& error) {
    // A refusal comes back as text just like a result, which lets one table hold both kinds of
    // row. Only Error is caught; an exception of another type leaves the helper and fails the
    // test.
    return error.debug();
  }
}

// The attributes present, as "{size=1234 perm=100644 acl@x:v}" (permissions in octal).
std::string attributes_text(const Attributes& a) {
  std::string out;
  // Puts a space before each part except the first, so absent attributes leave no gaps and an
  // entry without attributes prints as "{}".
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  // The test is for presence, not for a non-zero value: a size of 0 that was sent prints as
  // "size=0", while a size that was not sent prints nothing.
  if (a.size) add("size=" + std::to_string(*a.size));
  if (a.uid) add("uid=" + std::to_string(*a.uid));
  if (a.gid) add("gid=" + std::to_string(*a.gid));
  if (a.permissions) {
    // A 32-bit value has at most 11 octal digits, so 12 characters are enough. to_chars writes no
    // terminator, so the string is built up to the end pointer it returns. For example, 0x81a4
    // gives 100644.
    char octal[12];
    add("perm=" +
        std::string(octal, std::to_chars(octal, octal + sizeof octal, *a.permissions, 8).ptr));
  }
  if (a.atime) add("atime=" + std::to_string(*a.atime));
  if (a.mtime) add("mtime=" + std::to_string(*a.mtime));
  for (const auto& [type, data] : a.extended) add(type + ":" + data);
  return "{" + out + "}";
}

// Section 3: uint32 length, byte type, uint32 request id, string (path, handle or extension name).
TEST(SftpProtocol, EncodesEachRequestToItsExactBytes) {
  struct Case {
    PacketType type;
    std::uint32_t id;
    // A std::string rather than a C string, because the readdir row carries a handle that starts
    // with a zero byte and needs its explicit length of 2.
    std::string text;
    const char* bytes;
  };
  // The leading length does not count its own four bytes. For "/data" it is 1 type byte, 4 id
  // bytes, 4 string length bytes and 5 characters, 14 in all, written 0000000e. With an empty
  // string 9 bytes remain, as in the remove row. The id 01020304 shows the byte order, most
  // significant first.
  const Case cases[] = {
      {kOpendir, 1, "/data", "0000000e 0b 00000001 00000005 2f64617461"},
      {kReaddir, 2, std::string("\0\x01", 2),
       "0000000b 0c 00000002 00000002 0001"},  // a handle is bytes
      {kClose, 0xffffffff, "h", "0000000a 04 ffffffff 00000001 68"},
      {kRemove, 7, "", "00000009 0d 00000007 00000000"},
      {kRmdir, 0x01020304, "d/\xc3\xa9", "0000000d 0f 01020304 00000004 642fc3a9"},
      {kExtended, 3, kLimitsExtension,
       "0000001b c8 00000003 00000012 6c696d697473406f70656e7373682e636f6d"},
  };
  for (const Case& c : cases) {
    // A new buffer for each row, because encode_request appends and would otherwise leave the
    // earlier packets in front.
    Bytes out;
    encode_request(out, c.type, c.id, c.text);
    EXPECT_EQ(hex_of(out), hex_of(hex(c.bytes))) << static_cast<int>(c.type);
  }

  // INIT carries version 3 and no extension pairs; requests are appended to what is queued.
  Bytes queued;
  // INIT has no request id, so its length is 5: the type byte and the four bytes of the version.
  // The request encoded next must leave these nine bytes untouched.
  encode_init(queued);
  encode_request(queued, kOpendir, 1, "/data");
  EXPECT_EQ(hex_of(queued), hex_of(hex("00000005 01 00000003"
                                       "0000000e 0b 00000001 00000005 2f64617461")));
}

// Section 4: the VERSION packet, its type byte first, then extension pairs until the end. An
// extension counts only with the version this client knows; others are ignored.
TEST(SftpProtocol, DecodesVersionAndRecordsTheKnownExtensions) {
  struct Case {
    const char* what;
    const char* bytes;
    std::string outcome;
  };
  // Prints the flags in the order of the table below, not in the order of the packet. The "known
  // versions" row sends limits before statvfs and still expects "statvfs limits copy-data".
  const auto extensions = [](wire::Reader& in) {
    // This decoder checks the type byte itself, so the rows start with 02. The reply decoders in
    // the next test are given their bytes from after the type and the request id.
    const Extensions e = decode_version(in);
    std::string out;
    const std::pair<bool, const char*> flags[] = {
        {e.posix_rename, "posix-rename"},
        {e.statvfs, "statvfs"},
        {e.fstatvfs, "fstatvfs"},
        {e.hardlink, "hardlink"},
        {e.fsync, "fsync"},
        {e.lsetstat, "lsetstat"},
        {e.limits, "limits"},
        {e.expand_path, "expand-path"},
        {e.copy_data, "copy-data"},
    };
    for (const auto& [set, name] : flags)
      if (set) out += std::string(out.empty() ? "" : " ") + name;
    return "[" + out + "]";
  };
  // The version is compared as a whole text: "10" for limits must not pass as "1". A wrong type
  // byte and an empty packet give the same error. A name with no data after it is truncated, and
  // so is data declared as 9 bytes when one is left; neither counts as the end of the list.
  const Case cases[] = {
      {"none", "02 00000003", "[]"},
      {"known versions",
       "02 00000003"
       " 00000012 6c696d697473406f70656e7373682e636f6d 00000001 31"    // limits@openssh.com 1
       " 00000013 73746174766673406f70656e7373682e636f6d 00000001 32"  // statvfs@openssh.com 2
       " 00000009 636f70792d64617461 00000001 31",                     // copy-data 1
       "[statvfs limits copy-data]"},
      {"other versions and names",
       "02 00000003"
       " 00000013 73746174766673406f70656e7373682e636f6d 00000001 31"  // statvfs@openssh.com 1
       " 00000012 6c696d697473406f70656e7373682e636f6d 00000002 3130"  // limits@openssh.com 10
       " 00000003 784079 00000001 31",                                 // x@y 1
       "[]"},
      {"not a VERSION packet", "65 00000003", "FormatError(\"Invalid packet type\")"},
      {"empty", "", "FormatError(\"Invalid packet type\")"},
      {"version 4", "02 00000004", "UnsupportedSftpProtocol { version: 4 }"},
      {"short version", "02 000003", "FormatError(\"Version packet is truncated\")"},
      {"name without data", "02 00000003 00000001 61",
       "FormatError(\"Version packet is truncated\")"},
      {"data past the end", "02 00000003 00000001 61 00000009 31",
       "FormatError(\"Version packet is truncated\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.bytes, extensions), c.outcome) << c.what;
}

// Sections 5 and 7: STATUS, HANDLE, NAME (with its attributes) and the limits@openssh.com reply,
// each after its type byte and request id. A reply must fill its packet exactly.
TEST(SftpProtocol, DecodesRepliesAndRefusesMalformedOnes) {
  using Decode = std::function<std::string(wire::Reader&)>;
  // The quotes make an empty message or language tag visible in the outcome.
  const Decode status = [](wire::Reader& in) {
    const Status s = decode_status(in);
    return std::to_string(s.code) + " \"" + std::string(s.message) + "\" \"" +
           std::string(s.language) + "\"";
  };
  const Decode handle = [](wire::Reader& in) {
    const std::string h = decode_handle(in);
    // A handle is arbitrary bytes, so it is shown in hex and taken by its size; the zero byte in
    // 680001 would end a C string early.
    return hex_of(wire::ByteView(reinterpret_cast<const std::uint8_t*>(h.data()), h.size()));
  };
  // Each entry gets its own brackets, so the number of entries can be read from the text and a
  // reply with no names gives an empty string.
  const Decode name = [](wire::Reader& in) {
    std::string out;
    for (const DirEntry& e : decode_name(in))
      out += "[" + e.filename + " " + attributes_text(e.attrs) + "]";
    return out;
  };
  // The order is packet, read, write, open handles, as the values follow each other in the reply.
  // 0x40000 prints as 262144 and 0x3fc00 as 261120.
  const Decode limits = [](wire::Reader& in) {
    const Limits l = decode_limits(in);
    return std::to_string(l.max_packet_length) + " " + std::to_string(l.max_read_length) + " " +
           std::to_string(l.max_write_length) + " " + std::to_string(l.max_open_handles);
  };
  // Two digits make one byte, so 512 and 514 digits are handles of 256 and 257 bytes, either side
  // of the limit. The shorter text is also the expected outcome, since hex_of prints the same
  // lowercase digits.
  const std::string handle_256(512, 'a'), handle_257(514, 'a');
  struct Case {
    const char* what;
    // Refers to one of the named decoders above, which live until the test ends.
    const Decode& decode;
    std::string bytes;
    std::string outcome;
  };
  // In the names rows a flags word tells which attributes follow. 0000000f announces size, uid
  // with gid, permissions, and both times; 80000004 announces permissions and extended pairs. A
  // count too large for the bytes left, such as ffffffff names or 00010000 pairs, has an error of
  // its own, distinct from truncation. When the second name is cut short, the complete first one
  // is not returned either.
  const Case cases[] = {
      {"status", status, "00000002 0000000c 4e6f20737563682066696c65 00000002 656e",
       "2 \"No such file\" \"en\""},
      {"status without language tag", status, "00000002 00000000",
       "FormatError(\"Status packet is truncated\")"},
      {"status message past the end", status, "00000004 00000010 6f6f70730000000000",
       "FormatError(\"Status packet is truncated\")"},
      {"status with a byte left over", status, "00000000 00000000 00000000 00",
       "FormatError(\"Status packet has trailing bytes\")"},

      {"handle of bytes", handle, "00000003 680001", "680001"},
      {"handle of 256 bytes", handle, "00000100" + handle_256, handle_256},
      {"handle of 257 bytes", handle, "00000101" + handle_257, "HandleTooLong"},
      {"handle past the end", handle, "00000004 6868",
       "FormatError(\"Handle packet is truncated\")"},
      {"handle with a byte left over", handle, "00000001 68 00",
       "FormatError(\"Handle packet has trailing bytes\")"},

      {"no names", name, "00000000", ""},
      {"names with and without attributes", name,
       "00000002"
       " 00000005 612e747874 00000003 2d7277 0000000f 00000000000004d2 000003e8 000003e9 000081a4"
       "   00000001 00000002"             // a.txt, every v3 field
       " 00000001 64 00000000 00000000",  // d, no attributes
       "[a.txt {size=1234 uid=1000 gid=1001 perm=100644 atime=1 mtime=2}][d {}]"},
      {"extended attribute pairs", name,
       "00000001 00000001 78 00000000 80000004 000041ed 00000001 00000005 61636c4078 00000001 76",
       "[x {perm=40755 acl@x:v}]"},
      {"more names than the packet holds", name, "ffffffff 00000001 78 00000000 00000000",
       "FormatError(\"Name count exceeds the packet\")"},
      {"second name cut short", name,
       "00000002 00000001 78 00000000 00000000 00000001 79 0000000a 616263",
       "FormatError(\"Name packet is truncated\")"},
      {"attribute past the end", name, "00000001 00000001 78 00000000 00000001 00000000",
       "FormatError(\"Name packet is truncated\")"},
      {"more extended pairs than the packet holds", name,
       "00000001 00000001 78 00000000 80000000 00010000 00000000 00000000",
       "FormatError(\"Extended attribute count exceeds the packet\")"},
      {"name with a byte left over", name, "00000001 00000001 78 00000000 00000000 00",
       "FormatError(\"Name packet has trailing bytes\")"},

      {"limits", limits, "0000000000040000 000000000003fc00 000000000003fc00 0000000000000000",
       "262144 261120 261120 0"},
      {"short limits", limits, "0000000000040000 000000000003fc00 000000000003fc00 00000000",
       "FormatError(\"Limits reply is truncated\")"},
      {"limits with a byte left over", limits,
       "0000000000040000 000000000003fc00 000000000003fc00 0000000000000000 00",
       "FormatError(\"Limits reply has trailing bytes\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.bytes.c_str(), c.decode), c.outcome) << c.what;
}

}  // namespace
}  // namespace quarnel::sftp::protocol
