// The SFTP version 3 client: one pending-request table, one read loop that routes each response
// to its waiter, one write loop that sends whatever requests were queued since its last write.
//
// Requests are encoded into `out_` by the caller. When the caller awaits its reply, the idle write
// loop is resumed right there and sends everything queued (a CLOSE queued earlier in the turn goes
// in the same write); a CLOSE alone, which nobody awaits, wakes the loop in a later turn, so that
// the next request of the same turn joins it. No timer ever delays a request. Every waiter is
// failed with the same error when the stream breaks or the server sends something that makes the
// stream unusable. The waits are on signals (wire/signal.hpp): the answers themselves stay in the
// pending table until their waiters take them.
#include "sftp/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <cstring>
#include <exception>
#include <type_traits>

#include "sftp/errors.hpp"
#include "sftp/pending.hpp"
#include "sftp/protocol.hpp"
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
    case protocol::kAttrs:
      break;
    default:
      throw format_error("Invalid packet type");
  }
  throw invalid_response("Unexpected " + std::string(response_name(type)) + " response");
}

class Session final : public Client, public std::enable_shared_from_this<Session> {
 public:
  Session(asio::any_io_executor executor, std::unique_ptr<wire::ByteStream> stream)
      : executor_(std::move(executor)),
        stream_(std::move(stream)),
        in_(kInitialReadBuffer),
        answered_(executor_),
        writer_wake_(executor_),
        flushed_(executor_) {}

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
    asio::co_spawn(executor_, write_loop(), asio::detached);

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
    protocol::encode_request(out_, protocol::kClose, id, handle);
    pending_.add(id, Expect::Ignore);
    request_flush();
  }

  // An idle write loop writes the queue in this turn. A busy one (its write may be waiting for the
  // channel's window) takes the bytes after its write, and the loop wakes this waiter when it is
  // idle again, or the session's failure does.
  asio::awaitable<void> flush() override {
    flush_now();
    if (failure_ || (out_.empty() && writer_idle_)) co_return;
    co_await flushed_.wait();
  }

  asio::awaitable<void> remove(std::string_view path) override {
    return call<void>(protocol::kRemove, path, Expect::Ok);
  }

  asio::awaitable<void> rmdir(std::string_view path) override {
    return call<void>(protocol::kRmdir, path, Expect::Ok);
  }

 private:
  // Sends one request and returns its reply as T (nothing for a status ok), or throws its error.
  // The request is encoded when first awaited; a broken session's error is thrown then.
  template <typename T>
  asio::awaitable<T> call(PacketType type, std::string_view text, Expect expect) {
    if (failure_) std::rethrow_exception(failure_);
    std::uint32_t id = pending_.next_id();
    protocol::encode_request(out_, type, id, text);
    std::size_t index = pending_.add(id, expect);
    flush_now();
    while (!pending_.answered(index)) co_await answered_.wait();
    Reply reply = pending_.take(index);
    if constexpr (!std::is_void_v<T>) co_return std::move(std::get<T>(reply));
  }

  // The caller now waits for its reply: the idle write loop runs here, in this turn, instead of
  // costing a turn of the executor per request. A busy loop takes the new bytes after its write.
  void flush_now() {
    if (!writer_idle_) return;
    flushing_now_ = true;
    writer_wake_.notify_now();
    flushing_now_ = false;
  }

  // Wakes the idle write loop in a later turn, so that requests of this turn share one write.
  void request_flush() {
    if (!writer_idle_ || flush_posted_) return;
    flush_posted_ = true;
    asio::post(executor_, [self = shared_from_this()] {
      self->flush_posted_ = false;
      // A request of that turn may have sent the bytes already (flush_now).
      if (!self->out_.empty() || self->failure_) self->writer_wake_.notify_now();
    });
  }

  // Holds a strong reference only while a write is under way: while idle, the loop's frame is
  // owned by `writer_wake_`, and a reference there would keep the session alive forever.
  asio::awaitable<void> write_loop() {
    std::shared_ptr<Session> self;
    try {
      while (!failure_) {
        if (out_.empty()) {
          self.reset();
          wake_flush();
          writer_idle_ = true;
          co_await writer_wake_.wait();
          writer_idle_ = false;
          continue;
        }
        if (!self) self = shared_from_this();
        std::swap(out_, sending_);
        co_await stream_->write_all(sending_);
        sending_.clear();
      }
    } catch (const wire::StreamError& e) {
      fail(std::make_exception_ptr(io_error(e.io())));
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // `keep_alive` holds the session for as long as the loop runs.
  asio::awaitable<void> read_loop([[maybe_unused]] std::shared_ptr<Session> keep_alive) {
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
  // request, breaks the session; anything wrong inside a response fails only its request.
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

  // A flush() waiting for the write loop resumes in a later turn.
  void wake_flush() { flushed_.notify(); }

  // Fails every waiter, once, with the error that broke the session; later requests get it too.
  void fail(const std::exception_ptr& error) {
    if (failure_) return;
    failure_ = error;
    request_flush();  // lets an idle write loop see the failure and end
    wake_flush();     // nothing more will be sent
    pending_.answer_all(error);
    // A write that fails inside flush_now() runs within a request's call: the waiters resume in a
    // later turn, never inside another request.
    if (flushing_now_) {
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
  wire::Bytes out_;      // requests queued since the last write
  wire::Bytes sending_;  // the batch being written
  wire::Bytes in_;       // responses read; unread bytes are [in_begin_, in_end_)
  std::size_t in_begin_ = 0, in_end_ = 0;
  PendingTable pending_;
  wire::Signal answered_;     // a waiting request has its answer
  wire::Signal writer_wake_;  // requests queued for the idle write loop, or the session failed
  wire::Signal flushed_;      // the write loop went idle, or the session failed
  bool writer_idle_ = false;  // the write loop waits on writer_wake_
  bool flush_posted_ = false;
  bool flushing_now_ = false;
  std::exception_ptr failure_;
};

}  // namespace

asio::awaitable<std::shared_ptr<Client>> start(asio::any_io_executor executor,
                                               std::unique_ptr<wire::ByteStream> stream) {
  auto session = std::make_shared<Session>(std::move(executor), std::move(stream));
  co_await session->handshake();
  co_return session;
}

}  // namespace quarnel::sftp
