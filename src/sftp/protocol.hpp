#pragma once
// SFTP version 3 packets (draft-ietf-secsh-filexfer-02): encoding of the requests this client
// sends and decoding of the responses it accepts. Knows bytes only; no I/O. Decoders take a
// reader positioned after a packet's type byte (and request id), consume the whole rest, and throw
// quarnel::Error with the SFTP kinds of sftp/errors.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "wire/codec.hpp"

namespace quarnel::sftp {

// File attributes of SFTP version 3 (draft section 5).
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;
  std::vector<std::pair<std::string, std::string>> extended;
};

struct DirEntry {
  std::string filename;  // raw bytes as the server sent them (not necessarily UTF-8)
  Attributes attrs;
};

namespace protocol {

// Packet types, section 3.
enum PacketType : std::uint8_t {
  kInit = 1,
  kVersionPacket = 2,
  kClose = 4,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kRmdir = 15,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Status codes, section 7.
enum StatusCode : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoConnection = 6,
  kConnectionLost = 7,
};

// Attribute flags, section 5.
enum AttrFlag : std::uint32_t {
  kAttrSize = 0x1,
  kAttrUidGid = 0x2,
  kAttrPermissions = 0x4,
  kAttrAcModTime = 0x8,
  kAttrExtended = 0x80000000,
};

inline constexpr std::uint32_t kVersion3 = 3;
// A server hello (the SSH_FXP_VERSION packet, length field excluded) may be at most this long.
inline constexpr std::uint32_t kMaxHelloLength = 4096;
// Section 3.2: a handle is at most 256 bytes.
inline constexpr std::size_t kMaxHandleLength = 256;
// Bound on one response packet (length field excluded): OpenSSH's sftp-server sends at most
// 256 KiB; the slack covers the header of a full data reply.
inline constexpr std::uint32_t kMaxResponseLength = 256 * 1024 + 1024;
inline constexpr char kLimitsExtension[] = "limits@openssh.com";

// Extensions announced in SSH_FXP_VERSION that this client records (name and version match).
struct Extensions {
  bool posix_rename = false;  // posix-rename@openssh.com 1
  bool statvfs = false;       // statvfs@openssh.com 2
  bool fstatvfs = false;      // fstatvfs@openssh.com 2
  bool hardlink = false;      // hardlink@openssh.com 1
  bool fsync = false;         // fsync@openssh.com 1
  bool lsetstat = false;      // lsetstat@openssh.com 1
  bool limits = false;        // limits@openssh.com 1
  bool expand_path = false;   // expand-path@openssh.com 1
  bool copy_data = false;     // copy-data 1
};

// Answer to "limits@openssh.com" (OpenSSH PROTOCOL, section 4.8); zero means "no limit".
struct Limits {
  std::uint64_t max_packet_length = 0;
  std::uint64_t max_read_length = 0;
  std::uint64_t max_write_length = 0;
  std::uint64_t max_open_handles = 0;
};

struct Status {
  std::uint32_t code = kOk;
  std::string_view message;
  std::string_view language;
};

// SSH_FXP_INIT with version 3 and no extension pairs, length prefix included.
void encode_init(wire::Bytes& out);
// A request made of a request id and one string (OPENDIR, READDIR, CLOSE, REMOVE, RMDIR, and
// EXTENDED with its request name), appended with its length prefix. Throws BufferTooLong when
// the packet would not fit a uint32 length.
void encode_request(wire::Bytes& out, PacketType type, std::uint32_t id, std::string_view text);

// The server's first packet after its length field. Throws FormatError("Invalid packet type")
// unless it is SSH_FXP_VERSION, UnsupportedSftpProtocol unless the version is 3.
Extensions decode_version(wire::Reader& in);

Status decode_status(wire::Reader& in);
std::string decode_handle(wire::Reader& in);
std::vector<DirEntry> decode_name(wire::Reader& in);
Attributes decode_attributes(wire::Reader& in);
Limits decode_limits(wire::Reader& in);

// The error an error status stands for: SftpError with its kind, or FormatError for the
// pseudo-errors that only a client may produce. `status.code` is neither kOk nor kEof.
Error status_failure(const Status& status);

}  // namespace protocol
}  // namespace quarnel::sftp
