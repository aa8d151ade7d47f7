#pragma once
// SFTP version 3 client (draft-ietf-secsh-filexfer-02) over a byte stream: one pending-request
// table keyed by request id, one reader that routes responses, every waiter failed when the
// stream breaks. Throws quarnel::Error with the SFTP error kinds of sftp/errors.hpp.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/protocol.hpp"
#include "wire/byte_stream.hpp"

namespace quarnel::sftp {

// Every operation encodes its request when first awaited (so its string argument must live until
// then) and sends it in the same turn of the executor. A client broken by the stream (its end or
// its own failure: IOError; an error of the layer below is passed on unchanged) or by an unusable
// response fails every waiting request and every later one with the same error.
class Client {
 public:
  virtual ~Client() = default;

  virtual asio::awaitable<std::string> opendir(std::string_view path) = 0;
  // One READDIR; an end-of-file status gives an empty batch.
  virtual asio::awaitable<std::vector<DirEntry>> readdir(std::string_view handle) = 0;
  // Sends CLOSE without waiting for its answer; the outcome is ignored. The request travels with
  // the next one, or with flush().
  virtual void close(std::string_view handle) = 0;
  // Writes the requests still queued without an awaited answer, so that they leave even when no
  // request follows them. A broken client has nothing more to send.
  virtual asio::awaitable<void> flush() = 0;
  virtual asio::awaitable<void> remove(std::string_view path) = 0;
  virtual asio::awaitable<void> rmdir(std::string_view path) = 0;
};

// Sends INIT, checks VERSION (3 only, hello at most 4096 bytes), asks for limits@openssh.com when
// announced and checks the answer, and returns the ready client. Background work runs on
// `executor`.
asio::awaitable<std::shared_ptr<Client>> start(asio::any_io_executor executor,
                                               std::unique_ptr<wire::ByteStream> stream);

}  // namespace quarnel::sftp
