/*
 * Builds the client's errors and sorts system error codes into them. Protocol errors take their
 * text from kind_word, alone or with a value in parentheses. Codes from Asio go through io_error,
 * whose tests run from errno-valued categories to end of stream to resolver failures, with the
 * code's own message as the last resort.
 */
#include "ssh/errors.hpp"

#include <asio/error.hpp>

#include <optional>
#include <string>

#include "base/platform_netdb.hpp"

namespace quarnel::ssh {
namespace {

// Resolver failures keep the system resolver's own text (gai_strerror).
std::optional<int> addrinfo_code(const std::error_code& ec) {
  // Turns Asio's codes back into the EAI numbers that gai_strerror understands. The comparison
  // includes the category, so an equal number from another category does not match.
  if (ec == asio::error::host_not_found) return EAI_NONAME;
  if (ec == asio::error::host_not_found_try_again) return EAI_AGAIN;
  if (ec == asio::error::no_data) return EAI_NODATA;
  if (ec == asio::error::no_recovery) return EAI_FAIL;
  if (ec == asio::error::service_not_found) return EAI_SERVICE;
  if (ec == asio::error::socket_type_not_supported) return EAI_SOCKTYPE;
  return std::nullopt;
}

}  // namespace

std::string_view kind_word(Kind kind) {
  // There is no default label, so a compiler that checks enum switches can report a Kind added
  // without a word.
  switch (kind) {
    case Kind::Version: return "Version";
    case Kind::KexInit: return "KexInit";
    case Kind::NoCommonKexAlgo: return "NoCommonKexAlgo";
    case Kind::NoCommonKeyAlgo: return "NoCommonKeyAlgo";
    case Kind::NoCommonCipher: return "NoCommonCipher";
    case Kind::NoCommonMac: return "NoCommonMac";
    case Kind::NoCommonCompression: return "NoCommonCompression";
    case Kind::UnknownAlgo: return "UnknownAlgo";
    case Kind::Kex: return "Kex";
    case Kind::WrongServerSig: return "WrongServerSig";
    case Kind::UnknownKey: return "UnknownKey";
    case Kind::PacketAuth: return "PacketAuth";
    case Kind::DecryptionError: return "DecryptionError";
    case Kind::Compress: return "Compress";
    case Kind::Decompress: return "Decompress";
    case Kind::Inconsistent: return "Inconsistent";
    case Kind::Disconnect: return "Disconnect";
    case Kind::SendError: return "SendError";
    case Kind::ChannelOpenFailure: return "ChannelOpenFailure";
  }
  return {};
}

Error error(Kind kind) {
  std::string word(kind_word(kind));
  return Error(kind, word, word);
}

// The value is inserted as given, so text must arrive with its quotes: Compress with "deflate
// failed" in quotes prints as Compress("deflate failed").
Error error(Kind kind, std::string_view value_debug) {
  std::string form = std::string(kind_word(kind)) + "(" + std::string(value_debug) + ")";
  return Error(kind, form, form);
}

bool is_connection_lost(const Error& error) {
  // Plain Kind means this namespace's enum, so the base layer's needs its full name.
  return error.is(Kind::Disconnect) || error.is(quarnel::Kind::Io);
}

Error io_error(const std::error_code& ec) {
  // Only these categories carry system error numbers. Asio's eof has the value 2 in a category of
  // its own and would otherwise be read as ENOENT.
  if (ec.category() == asio::error::get_system_category() ||
      ec.category() == std::system_category() || ec.category() == std::generic_category())
    return Error::io(IoError::from_errno(ec.value()));
  if (ec == asio::error::eof)
    return Error::io(IoError::custom("UnexpectedEof", "connection closed by the server"));
  // Must precede the fallback, which would show Asio's wording instead of the resolver's.
  if (auto code = addrinfo_code(ec)) return resolver_error(*code);
  return Error::io(IoError::custom("Uncategorized", ec.message()));
}

Error resolver_error(int code) {
  return Error::io(IoError::custom(
      "Uncategorized", std::string("failed to lookup address information: ") + gai_strerror(code)));
}

}  // namespace quarnel::ssh
