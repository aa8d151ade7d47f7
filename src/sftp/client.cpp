// The SFTP version 3 client: one pending-request table, one read loop that routes each response
// to its waiter, and the request writer (sftp/request_writer.hpp), which sends the requests.
//
// Requests are encoded into the writer's queue by the caller, and sent when the caller awaits the
// reply; a CLOSE, which nobody awaits, goes with the next request of the same turn or in a later
// turn. Every waiter is failed with the same error when the stream breaks or the server sends
// something that makes the stream unusable. The waits are on signals (wire/signal.hpp): the
// answers themselves stay in the pending table until their waiters take them.
#include "sftp/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstring>
#include <exception>
#include <type_traits>

#include "sftp/errors.hpp"
#include "sftp/pending.hpp"
#include "sftp/protocol.hpp"
#include "sftp/request_writer.hpp"
#include "wire/codec.hpp"
#include "wire/signal.hpp"

namespace quarnel::sftp {
namespace {

using protocol::PacketType;

// Room for the first responses; grows to the largest response seen, up to the bound.
constexpr std::size_t kInitialReadBuffer = 1024;

std::string_view response_name(std::uint8_t type) {
  switch (type) {
    case protocol::kStatus: return "Status";
    case protocol::kHandle: return "Handle";
    case protocol::kData: return "Data";
    case protocol::kName: return "Name";
    case protocol::kAttrs: return "Attrs";
    case protocol::kExtendedReply: return "ExtendedReply";
    default: return "unknown";
  }
}

// Decodes a response for a request that expects `expect`; throws the request's error.
Reply decode_reply(std::uint8_t type, Expect expect, wire::Reader& in) {
  switch (type) {
    case protocol::kStatus: {
      protocol::Status status = protocol::decode_status(in);
      if (status.code == protocol::kOk && expect == Expect::Ok) return std::monostate{};
      if (status.code == protocol::kEof && expect == Expect::Name) return std::vector<DirEntry>{};
      if (status.code == protocol::kOk) throw invalid_response("Unexpected status Ok");
      if (status.code == protocol::kEof) throw invalid_response("Unexpected status end of file");
      throw protocol::status_failure(status);
    }
    case protocol::kHandle:
      if (expect == Expect::Handle) return protocol::decode_handle(in);
      break;
    case protocol::kName:
      if (expect == Expect::Name) return protocol::decode_name(in);
      break;
    case protocol::kExtendedReply:
      if (expect == Expect::Limits) {
        protocol::decode_limits(in);
        return std::monostate{};
      }
      break;
    case protocol::kData:
    case protocol::kAttrs: break;
    default: throw format_error("Invalid packet type");
  }
  throw invalid_response("Unexpected " + std::string(response_name(type)) + " response");
}

// The Client over a byte stream: it reads and routes the responses; its writer sends the requests.
class StreamClient final : public Client, public std::enable_shared_from_this<StreamClient> {
 public:
  StreamClient(asio::any_io_executor executor, std::unique_ptr<wire::ByteStream> stream)
      : executor_(std::move(executor)),
        stream_(std::move(stream)),
        in_(kInitialReadBuffer),
        writer_(executor_, *stream_),
        answered_(executor_) {}

  // INIT, VERSION, the background loops, then limits@openssh.com when announced.
  asio::awaitable<void> handshake() {
    wire::Bytes init;
    protocol::encode_init(init);
    try {
      co_await stream_->write_all(init);
    } catch (const wire::StreamError& e) {
      throw io_error(e.io());
    }

    co_await fill(4);
    std::uint32_t length = wire::load_u32(&in_[in_begin_]);
    if (length > protocol::kMaxHelloLength) throw hello_too_long(length);
    wire::Reader hello(co_await take_packet(length));
    const protocol::Extensions extensions = protocol::decode_version(hello);

    asio::co_spawn(executor_, read_loop(shared_from_this()), asio::detached);
    asio::co_spawn(executor_,
                   writer_.run(weak_from_this(),
                               [this](const std::exception_ptr& error) { fail(error); }),
                   asio::detached);

    // The answer is checked, and a malformed one ends the start-up, but nothing depends on it:
    // no request of this client comes near any limit a server may set.
    if (extensions.limits)
      co_await call<void>(protocol::kExtended, protocol::kLimitsExtension, Expect::Limits);
  }

  asio::awaitable<std::string> opendir(std::string_view path) override {
    return call<std::string>(protocol::kOpendir, path, Expect::Handle);
  }

  asio::awaitable<std::vector<DirEntry>> readdir(std::string_view handle) override {
    return call<std::vector<DirEntry>>(protocol::kReaddir, handle, Expect::Name);
  }

  void close(std::string_view handle) override {
    if (failure_) return;
    std::uint32_t id = pending_.next_id();
    protocol::encode_request(writer_.queue(), protocol::kClose, id, handle);
    pending_.add(id, Expect::Ignore);
    writer_.send_soon();
  }

  asio::awaitable<void> flush() override { return writer_.flush(); }

  asio::awaitable<void> remove(std::string_view path) override {
    return call<void>(protocol::kRemove, path, Expect::Ok);
  }

  asio::awaitable<void> rmdir(std::string_view path) override {
    return call<void>(protocol::kRmdir, path, Expect::Ok);
  }

 private:
  // Sends one request and returns its reply as T (nothing for a status ok), or throws its error.
  // The request is encoded when first awaited; a broken client's error is thrown then.
  template <typename T>
  asio::awaitable<T> call(PacketType type, std::string_view text, Expect expect) {
    if (failure_) std::rethrow_exception(failure_);
    std::uint32_t id = pending_.next_id();
    protocol::encode_request(writer_.queue(), type, id, text);
    std::size_t index = pending_.add(id, expect);
    writer_.send_now();
    while (!pending_.answered(index)) co_await answered_.wait();
    Reply reply = pending_.take(index);
    if constexpr (!std::is_void_v<T>) co_return std::move(std::get<T>(reply));
  }

  // `keep_alive` holds the client for as long as the loop runs.
  asio::awaitable<void> read_loop([[maybe_unused]] std::shared_ptr<StreamClient> keep_alive) {
    try {
      while (!failure_) {
        co_await fill(4);
        std::uint32_t length = wire::load_u32(&in_[in_begin_]);
        if (length > protocol::kMaxResponseLength) {
          throw format_error("Response of " + std::to_string(length) +
                             " bytes is longer than the limit of " +
                             std::to_string(protocol::kMaxResponseLength) + " bytes");
        }
        route(co_await take_packet(length));
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Hands one response to its waiter. A response nobody waits for, or one too short to name its
  // request, breaks the client; anything wrong inside a response fails only its request.
  void route(wire::ByteView packet) {
    wire::Reader in(packet);
    std::uint8_t type = in.byte();
    std::uint32_t id = in.u32();
    if (!in.ok()) throw format_error("Response is too short to carry a request id");
    std::size_t index = pending_.find(id);
    if (index == PendingTable::kNone) throw invalid_response_id(id);
    const Expect expect = pending_.expect(index);
    if (expect == Expect::Ignore) {
      pending_.answer(index, nullptr, {});  // dropped undecoded
      return;
    }
    std::exception_ptr error;
    Reply reply;
    try {
      reply = decode_reply(type, expect, in);
    } catch (...) {
      error = std::current_exception();
    }
    pending_.answer(index, std::move(error), std::move(reply));
    answered_.notify_now();
  }

  // Fails every waiter, once, with the error that broke the client; later requests get it too.
  void fail(const std::exception_ptr& error) {
    if (failure_) return;
    failure_ = error;
    writer_.stop();
    pending_.answer_all(error);
    // A write that fails inside send_now() runs within a request's call: the waiters resume in a
    // later turn, never inside another request.
    if (writer_.inside_send_now()) {
      answered_.notify();
    } else {
      answered_.notify_now();
    }
  }

  // Makes at least `n` unread bytes available in `in_`.
  asio::awaitable<void> fill(std::size_t n) {
    if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
    while (in_end_ - in_begin_ < n) {
      if (in_.size() - in_begin_ < n) {
        std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
        in_end_ -= in_begin_;
        in_begin_ = 0;
        if (in_.size() < n) in_.resize(std::max(n, 2 * in_.size()));
      }
      std::size_t got = 0;
      try {
        got = co_await stream_->read_some(std::span(in_).subspan(in_end_));
      } catch (const wire::StreamError& e) {
        throw io_error(e.io());
      }
      if (got == 0) throw io_error(IoError::custom("UnexpectedEof", "the SFTP stream ended"));
      in_end_ += got;
    }
  }

  // Reads a packet whose length field (at the read position) says `length`; returns its bytes
  // after the length field, valid until the next read.
  asio::awaitable<wire::ByteView> take_packet(std::uint32_t length) {
    co_await fill(4 + std::size_t{length});
    wire::ByteView packet(in_.data() + in_begin_ + 4, length);
    in_begin_ += 4 + std::size_t{length};
    co_return packet;
  }

  asio::any_io_executor executor_;
  std::unique_ptr<wire::ByteStream> stream_;
  wire::Bytes in_;  // responses read; unread bytes are [in_begin_, in_end_)
  std::size_t in_begin_ = 0, in_end_ = 0;
  RequestWriter writer_;
  PendingTable pending_;
  wire::Signal answered_;  // a waiting request has its answer
  std::exception_ptr failure_;
};

}  // namespace

asio::awaitable<std::shared_ptr<Client>> start(asio::any_io_executor executor,
                                               std::unique_ptr<wire::ByteStream> stream) {
  auto client = std::make_shared<StreamClient>(std::move(executor), std::move(stream));
  co_await client->handshake();
  co_return client;
}

}  // namespace quarnel::sftp
