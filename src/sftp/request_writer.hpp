#pragma once
// The SFTP client's way out: requests are encoded into one queue, and one write loop sends
// whatever was queued since its last write, in one write. Single-threaded: everything runs on the
// client's one executor.
//
// No timer ever delays a request. A request whose reply the caller now awaits is sent in the
// caller's turn (send_now), so that a sequential client costs no turn of the executor per request;
// a request nobody awaits, such as a CLOSE, is sent in a later turn (send_soon), so that the next
// request of the same turn joins its write.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>

#include "wire/byte_stream.hpp"
#include "wire/codec.hpp"
#include "wire/signal.hpp"

namespace quarnel::sftp {

class RequestWriter {
 public:
  // Receives the error of a failed write: the stream's own failure as this client's IOError, the
  // error of a layer below unchanged.
  using FailureHandler = std::function<void(std::exception_ptr)>;

  // `stream` must outlive the writer.
  RequestWriter(const asio::any_io_executor& executor, wire::ByteStream& stream);

  // Where requests are encoded, in the order they are to be sent.
  wire::Bytes& queue() { return queue_; }

  // The caller is about to wait for a reply: an idle write loop writes the queue here, in this
  // turn. A busy one takes the new bytes after its write.
  void send_now() {
    if (!idle_) return;
    inside_send_now_ = true;
    wake_.notify_now();
    inside_send_now_ = false;
  }

  // An idle write loop writes the queue in a later turn, so that requests of this turn share one
  // write.
  void send_soon();

  // Returns once everything queued so far has been written, or the writer has stopped. An idle
  // loop writes the queue in this turn; while a write is under way the caller waits without
  // spinning, and resumes in a later turn when the loop is idle again or stops.
  asio::awaitable<void> flush();

  // The write loop, which runs until stop() or a failed write. A failed write stops the writer and
  // goes to `on_failure`. `owner` (what owns the writer and the stream) is held only while a write
  // is under way or a wake-up is posted: while idle, the loop is parked on this writer's signal,
  // and a reference there would keep the owner alive forever.
  asio::awaitable<void> run(std::weak_ptr<void> owner, FailureHandler on_failure);

  // Nothing more is sent: the loop ends, and flush() waiters resume in a later turn. Once is
  // enough; later calls change nothing.
  void stop();

  // Whether the write loop runs inside send_now(), that is, within the caller's request, which
  // then waits for its reply: a failure raised there must reach that waiter in a later turn,
  // never inside another request.
  bool inside_send_now() const { return inside_send_now_; }

 private:
  asio::any_io_executor executor_;
  wire::ByteStream& stream_;
  std::weak_ptr<void> owner_;
  wire::Bytes queue_;     // requests queued since the last write
  wire::Bytes sending_;   // the batch being written
  wire::Signal wake_;     // requests queued for the idle loop, or the writer stopped
  wire::Signal flushed_;  // the loop went idle, or the writer stopped
  bool idle_ = false;     // the loop waits on wake_
  bool wake_posted_ = false;
  bool inside_send_now_ = false;
  bool stopped_ = false;
};

}  // namespace quarnel::sftp
