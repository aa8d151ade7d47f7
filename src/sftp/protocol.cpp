// SFTP version 3 packet codec (draft-ietf-secsh-filexfer-02).
#include "sftp/protocol.hpp"

#include <charconv>
#include <limits>

#include "sftp/errors.hpp"

namespace quarnel::sftp::protocol {
namespace {

// A reader that fell short or has bytes left over holds a malformed packet.
void expect_done(const wire::Reader& in, std::string_view what) {
  // The decoders read their fields without checking each one and depend on this call, so a failed
  // read has to stay visible in ok() until here. Truncation is tested first, so a short packet is
  // never reported as having trailing bytes.
  if (!in.ok()) throw format_error(std::string(what) + " is truncated");
  if (in.remaining() != 0) throw format_error(std::string(what) + " has trailing bytes");
}

// The whole text must be one decimal number: for an expected 1, "1" matches, while "1x", "+1" and
// empty text do not. A number too large for unsigned fails through ec.
bool version_is(std::string_view data, unsigned expected) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(data.data(), data.data() + data.size(), value);
  return ec == std::errc() && end == data.data() + data.size() && value == expected;
}

void record_extension(Extensions& ext, std::string_view name, std::string_view data) {
  struct Known {
    std::string_view name;
    unsigned version;
    bool Extensions::*flag;
  };
  static constexpr Known known[] = {
      {"posix-rename@openssh.com", 1, &Extensions::posix_rename},
      {"statvfs@openssh.com", 2, &Extensions::statvfs},
      {"fstatvfs@openssh.com", 2, &Extensions::fstatvfs},
      {"hardlink@openssh.com", 1, &Extensions::hardlink},
      {"fsync@openssh.com", 1, &Extensions::fsync},
      {"lsetstat@openssh.com", 1, &Extensions::lsetstat},
      {"limits@openssh.com", 1, &Extensions::limits},
      {"expand-path@openssh.com", 1, &Extensions::expand_path},
      {"copy-data", 1, &Extensions::copy_data},
  };
  // An unknown name or another version leaves the flags as they are, so posix-rename with "2"
  // stays unsupported. A repeated name can set a flag but not clear it.
  for (const Known& k : known) {
    if (k.name == name && version_is(data, k.version)) ext.*k.flag = true;
  }
}

}  // namespace

void encode_init(wire::Bytes& out) {
  wire::Writer w(out);
  // The length counts what follows it: one type byte and the four-byte version.
  w.u32(5);
  w.byte(kInit);
  w.u32(kVersion3);
}

void encode_request(wire::Bytes& out, PacketType type, std::uint32_t id, std::string_view text) {
  constexpr std::uint64_t kHeader = 1 + 4 + 4;  // type, id, string length
  // Summed in 64 bits so that the check below sees the true length instead of a wrapped one. A
  // 10-byte text gives 19, and 23 bytes go out with the prefix. The throw comes before the first
  // write, so the queue keeps no partial packet.
  std::uint64_t length = kHeader + text.size();
  if (length > std::numeric_limits<std::uint32_t>::max()) throw buffer_too_long(length);
  wire::Writer w(out);
  w.u32(static_cast<std::uint32_t>(length));
  w.byte(type);
  w.u32(id);
  w.string(text);
}

Extensions decode_version(wire::Reader& in) {
  if (in.byte() != kVersionPacket) throw format_error("Invalid packet type");
  std::uint32_t version = in.u32();
  // Checked before the comparison, so a missing version is not reported as an unsupported one.
  if (!in.ok()) throw format_error("Version packet is truncated");
  if (version != kVersion3) throw unsupported_protocol(version);
  Extensions ext;
  while (in.remaining() != 0) {
    std::string_view name = in.text();
    std::string_view data = in.text();
    // Tested before recording, so half a pair sets no flag; the throw also ends the loop when the
    // bytes run out inside a pair.
    if (!in.ok()) throw format_error("Version packet is truncated");
    record_extension(ext, name, data);
  }
  return ext;
}

Status decode_status(wire::Reader& in) {
  // The message and language are views, so the result must not outlive the packet's bytes.
  Status status;
  status.code = in.u32();
  status.message = in.text();
  status.language = in.text();
  expect_done(in, "Status packet");
  return status;
}

std::string decode_handle(wire::Reader& in) {
  std::string_view handle = in.text();
  expect_done(in, "Handle packet");
  if (handle.size() > kMaxHandleLength) throw handle_too_long();
  // Copied, since the handle is used after the packet is gone; 256 bytes pass, 257 do not.
  return std::string(handle);
}

// Leaves the reader just after the attributes and does not test for the end, because more entries
// may follow in a NAME packet; the caller must check. Fields come in the order of the tests below:
// flags 0x5 mean an eight-byte size, then four bytes of permissions.
Attributes decode_attributes(wire::Reader& in) {
  Attributes attrs;
  std::uint32_t flags = in.u32();
  if (flags & kAttrSize) attrs.size = in.u64();
  if (flags & kAttrUidGid) {
    attrs.uid = in.u32();
    attrs.gid = in.u32();
  }
  if (flags & kAttrPermissions) attrs.permissions = in.u32();
  if (flags & kAttrAcModTime) {
    attrs.atime = in.u32();
    attrs.mtime = in.u32();
  }
  if (flags & kAttrExtended) {
    std::uint32_t count = in.u32();
    // Each pair takes at least its two length fields: a count the packet cannot hold is refused
    // before anything is reserved.
    if (count > in.remaining() / 8)
      throw format_error("Extended attribute count exceeds the packet");
    attrs.extended.reserve(count);
    // Passing the count check does not prove the pairs fit, as their strings may be longer than
    // empty; a short read stops the loop and is left for the caller to report.
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
      std::string_view type = in.text();
      std::string_view data = in.text();
      attrs.extended.emplace_back(type, data);
    }
  }
  return attrs;
}

std::vector<DirEntry> decode_name(wire::Reader& in) {
  std::uint32_t count = in.u32();
  // An entry takes at least 12 bytes: two string lengths and the attribute flags.
  if (!in.ok() || count > in.remaining() / 12) throw format_error("Name count exceeds the packet");
  std::vector<DirEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    DirEntry& entry = entries.emplace_back();
    entry.filename = in.text();
    in.string();  // the longname, an "ls -l" line meant for people: not kept
    // The next filename starts where this call stops. If it falls short, the loop ends and
    // expect_done throws, so no partial list is returned.
    entry.attrs = decode_attributes(in);
  }
  expect_done(in, "Name packet");
  return entries;
}

Limits decode_limits(wire::Reader& in) {
  Limits limits;
  limits.max_packet_length = in.u64();
  limits.max_read_length = in.u64();
  limits.max_write_length = in.u64();
  limits.max_open_handles = in.u64();
  expect_done(in, "Limits reply");
  return limits;
}

Error status_failure(const Status& status) {
  // Tested first because status_kind does not take these codes. The error is returned, not thrown,
  // and the server's message is dropped here.
  if (status.code == kNoConnection || status.code == kConnectionLost) {
    return format_error(
        "Server MUST NOT return SSH_FX_NO_CONNECTION or SSH_FX_CONNECTION_LOST for they are "
        "pseudo-error that can only be generated locally.");
  }
  return status_error(status_kind(status.code), status.message, status.language);
}

}  // namespace quarnel::sftp::protocol
