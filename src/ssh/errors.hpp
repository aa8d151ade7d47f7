#pragma once
// Errors of the SSH client. Debug form: the kind word alone ("UnknownKey"), or the kind and the
// carried value's debug form in parentheses ("ChannelOpenFailure(ConnectFailed)"). I/O failures
// are the base layer's IO(...) errors (Error::io).

#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace quarnel::ssh {

enum class Kind : std::uint8_t {
  Version,  // the server's identification line
  KexInit,  // a malformed KEXINIT
  // No algorithm of that kind that both sides offer.
  NoCommonKexAlgo,
  NoCommonKeyAlgo,
  NoCommonCipher,
  NoCommonMac,
  NoCommonCompression,
  UnknownAlgo,
  Kex,  // a malformed key exchange message, or one out of its place
  WrongServerSig,
  UnknownKey,       // a host key the program's check refused, or a different one on re-exchange
  PacketAuth,       // a packet that failed its MAC or tag
  DecryptionError,  // a packet length or padding out of bounds
  Compress,
  Decompress,
  Inconsistent,  // a message that breaks the protocol outside a key exchange
  Disconnect,    // the connection ended without an error of its own
  SendError,     // a send after the end
  ChannelOpenFailure,
};

// The kind's word, as both printed forms show it.
std::string_view kind_word(Kind kind);

Error error(Kind kind);
Error error(Kind kind, std::string_view value_debug);

// Whether the error says only that the connection ended (the server's DISCONNECT, the end of the
// stream, a socket error) rather than that it failed (a packet that failed its MAC or tag, a
// length out of bounds, a protocol violation).
bool is_connection_lost(const Error& error);

// An Asio/system error code as an IO error (errno-valued codes become Os errors; end of stream
// becomes Custom { kind: UnexpectedEof, ... }).
Error io_error(const std::error_code& ec);

// A system resolver failure (a getaddrinfo code other than EAI_SYSTEM), with the resolver's text.
Error resolver_error(int code);

}  // namespace quarnel::ssh
