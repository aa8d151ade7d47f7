// The SFTP client's request writer over a scripted stream: which requests share a write, what a
// flush waits for while a write is under way, how a failed write reaches the client, and what the
// write loop keeps alive.
#include "sftp/request_writer.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sftp/errors.hpp"

namespace quarnel::sftp {
namespace {

// Records each write as text. While `shut`, a write waits for the gate; the write numbered
// `fail_at` (from 0) throws `failure` instead.
class ScriptedStream final : public wire::ByteStream {
 public:
  explicit ScriptedStream(asio::io_context& io) : gate(io, asio::steady_timer::time_point::max()) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t>) override { co_return 0; }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    ++started;
    while (shut) {
      asio::error_code cancelled;
      co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    if (fail_at && *fail_at == writes.size()) std::rethrow_exception(failure);
    writes.emplace_back(bytes.begin(), bytes.end());
  }

  void open() {
    shut = false;
    gate.cancel();
  }

  asio::steady_timer gate;
  bool shut = false;
  std::optional<std::size_t> fail_at;
  std::exception_ptr failure;
  std::size_t started = 0;
  std::vector<std::string> writes;
};

// A writer over a scripted stream, its loop running for an owner that the test holds.
struct Harness {
  asio::io_context io;
  ScriptedStream stream{io};
  RequestWriter writer{io.get_executor(), stream};
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  std::vector<std::string> failures;
  bool loop_ended = false;

  Harness() {
    auto on_failure = [this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const Error& e) {
        failures.push_back(e.debug());
      }
    };
    asio::co_spawn(io, writer.run(owner, on_failure),
                   [this](std::exception_ptr) { loop_ended = true; });
    io.poll();
  }

  // Runs what is ready; the context may have run out of work before (once the loop has ended).
  void run_ready() {
    io.restart();
    io.poll();
  }

  void queue(const std::string& request) {
    writer.queue().insert(writer.queue().end(), request.begin(), request.end());
  }

  // Starts a flush; the flag turns true when it returns.
  std::shared_ptr<bool> start_flush() {
    auto done = std::make_shared<bool>(false);
    auto flush = [](RequestWriter& w, std::shared_ptr<bool> done) -> asio::awaitable<void> {
      co_await w.flush();
      *done = true;
    };
    asio::co_spawn(io, flush(writer, done), asio::detached);
    return done;
  }
};

TEST(RequestWriter, SendsEachTurnsRequestsInOneWriteInTheirOrder) {
  Harness h;
  h.queue("close1;");
  h.writer.send_soon();
  h.queue("close2;");
  h.writer.send_soon();
  EXPECT_TRUE(h.stream.writes.empty()) << "send_soon writes in a later turn";
  h.queue("opendir;");
  h.writer.send_now();
  EXPECT_EQ(h.stream.writes, (std::vector<std::string>{"close1;close2;opendir;"}))
      << "send_now writes in the caller's turn, with what was queued before";

  h.run_ready();  // the posted wake-up finds nothing left to send
  h.queue("close3;");
  h.writer.send_soon();
  h.run_ready();
  EXPECT_EQ(h.stream.writes, (std::vector<std::string>{"close1;close2;opendir;", "close3;"}));
}

TEST(RequestWriter, FlushReturnsOnceEverythingQueuedIsWritten) {
  Harness h;
  std::shared_ptr<bool> idle_flush = h.start_flush();
  h.run_ready();
  EXPECT_TRUE(*idle_flush) << "nothing queued: nothing to wait for";
  EXPECT_TRUE(h.stream.writes.empty());

  h.queue("close;");
  std::shared_ptr<bool> flushed = h.start_flush();
  h.run_ready();
  EXPECT_TRUE(*flushed);
  EXPECT_EQ(h.stream.writes, (std::vector<std::string>{"close;"}));
}

// Requests queued while a write waits (as on a channel without window) go out after it, in one
// write, and a flush started meanwhile returns only once they are written, without keeping the
// executor busy in between.
TEST(RequestWriter, FlushDuringAWriteWaitsForWhatWasQueuedAfterIt) {
  Harness h;
  h.stream.shut = true;
  h.queue("opendir;");
  h.writer.send_now();
  EXPECT_EQ(h.stream.started, 1u);
  h.queue("close;");
  h.writer.send_soon();
  h.queue("readdir;");
  h.writer.send_now();
  std::shared_ptr<bool> flushed = h.start_flush();
  std::size_t turns = 0;
  while (turns < 1000 && h.io.poll_one()) ++turns;
  EXPECT_LT(turns, 1000u) << "the flush keeps the executor busy while it waits";
  EXPECT_FALSE(*flushed);
  EXPECT_EQ(h.stream.started, 1u);

  h.stream.open();
  while (!*flushed && h.io.run_one()) {}
  EXPECT_TRUE(*flushed);
  EXPECT_EQ(h.stream.writes, (std::vector<std::string>{"opendir;", "close;readdir;"}));
  EXPECT_FALSE(h.loop_ended);
}

// A failed write reaches the client once, in its terms; the writer stops: waiting flushes resume,
// nothing more is written, and the loop ends.
TEST(RequestWriter, AFailedWriteStopsTheWriterAndReachesTheClient) {
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(
           wire::StreamError(IoError::custom("BrokenPipe", "the channel is closed"))),
       "IOError(Custom { kind: BrokenPipe, error: \"the channel is closed\" })"},
      {std::make_exception_ptr(format_error("from below")), "FormatError(\"from below\")"},
  };
  for (const auto& [error, expected] : cases) {
    Harness h;
    h.stream.fail_at = 1;
    h.stream.failure = error;
    h.queue("first;");
    h.writer.send_now();
    h.stream.shut = true;
    h.queue("second;");
    h.writer.send_now();
    std::shared_ptr<bool> flushed = h.start_flush();
    h.run_ready();
    EXPECT_FALSE(*flushed);

    h.stream.open();
    h.run_ready();
    EXPECT_EQ(h.failures, std::vector<std::string>{expected});
    EXPECT_TRUE(*flushed);
    EXPECT_TRUE(h.loop_ended);

    h.queue("third;");
    h.writer.send_now();
    h.writer.send_soon();
    std::shared_ptr<bool> later = h.start_flush();
    h.run_ready();
    EXPECT_TRUE(*later);
    EXPECT_EQ(h.stream.writes, std::vector<std::string>{"first;"});
    EXPECT_EQ(h.failures.size(), 1u);
  }
}

// stop() ends an idle loop and a waiting flush, and the write under way is the last.
TEST(RequestWriter, StopEndsTheLoopAndWaitingFlushes) {
  Harness h;
  h.stream.shut = true;
  h.queue("remove;");
  h.writer.send_now();
  h.queue("close;");
  std::shared_ptr<bool> flushed = h.start_flush();
  h.run_ready();
  h.writer.stop();
  h.run_ready();
  EXPECT_TRUE(*flushed);

  h.stream.open();
  h.run_ready();
  EXPECT_TRUE(h.loop_ended);
  EXPECT_EQ(h.stream.writes, std::vector<std::string>{"remove;"});
  EXPECT_TRUE(h.failures.empty());

  Harness idle;
  idle.writer.stop();
  idle.run_ready();
  EXPECT_TRUE(idle.loop_ended);
}

// The loop holds its owner while a write is under way, and only then: an idle loop is parked on
// the writer, which its owner owns.
TEST(RequestWriter, HoldsItsOwnerOnlyWhileWriting) {
  Harness h;
  std::weak_ptr<int> owner = h.owner;
  h.stream.shut = true;
  h.queue("remove;");
  h.writer.send_now();
  h.owner.reset();
  h.run_ready();
  EXPECT_FALSE(owner.expired()) << "the write under way keeps its owner";

  h.stream.open();
  h.run_ready();
  EXPECT_EQ(h.stream.writes, std::vector<std::string>{"remove;"});
  EXPECT_TRUE(owner.expired()) << "the idle loop keeps its owner alive";
}

}  // namespace
}  // namespace quarnel::sftp
