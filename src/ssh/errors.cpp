#include "ssh/errors.hpp"

#include <asio/error.hpp>

#include <optional>

#include "platform_netdb.hpp"

namespace quarnel::ssh {
namespace {

// Resolver failures keep the system resolver's own text (gai_strerror).
std::optional<int> addrinfo_code(const std::error_code& ec) {
  if (ec == asio::error::host_not_found) return EAI_NONAME;
  if (ec == asio::error::host_not_found_try_again) return EAI_AGAIN;
  if (ec == asio::error::no_data) return EAI_NODATA;
  if (ec == asio::error::no_recovery) return EAI_FAIL;
  if (ec == asio::error::service_not_found) return EAI_SERVICE;
  if (ec == asio::error::socket_type_not_supported) return EAI_SOCKTYPE;
  return std::nullopt;
}

}  // namespace

Error io_error(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category() ||
      ec.category() == std::system_category() || ec.category() == std::generic_category())
    return Error::io(IoError::from_errno(ec.value()));
  if (ec == asio::error::eof)
    return Error::io(IoError::custom("UnexpectedEof", "connection closed by the server"));
  if (auto code = addrinfo_code(ec))
    return Error::io(IoError::custom(
        "Uncategorized", std::string("failed to lookup address information: ") +
                             gai_strerror(*code)));
  return Error::io(IoError::custom("Uncategorized", ec.message()));
}

}  // namespace quarnel::ssh
