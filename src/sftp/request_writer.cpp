#include "sftp/request_writer.hpp"

#include <asio/post.hpp>
#include <utility>

#include "sftp/errors.hpp"

namespace quarnel::sftp {

RequestWriter::RequestWriter(const asio::any_io_executor& executor, wire::ByteStream& stream)
    : executor_(executor), stream_(stream), wake_(executor), flushed_(executor) {}

void RequestWriter::send_soon() {
  if (!idle_ || wake_posted_) return;
  wake_posted_ = true;
  asio::post(executor_, [this, keep_alive = owner_.lock()] {
    wake_posted_ = false;
    // A request of that turn may have sent the bytes already (send_now).
    if (!queue_.empty() || stopped_) wake_.notify_now();
  });
}

asio::awaitable<void> RequestWriter::flush() {
  send_now();
  if (stopped_ || (queue_.empty() && idle_)) co_return;
  co_await flushed_.wait();
}

asio::awaitable<void> RequestWriter::run(std::weak_ptr<void> owner, FailureHandler on_failure) {
  owner_ = owner;
  std::shared_ptr<void> keep_alive;
  std::exception_ptr failure;
  try {
    while (!stopped_) {
      if (queue_.empty()) {
        keep_alive.reset();
        flushed_.notify();
        idle_ = true;
        co_await wake_.wait();
        idle_ = false;
        continue;
      }
      if (!keep_alive) keep_alive = owner.lock();
      std::swap(queue_, sending_);
      co_await stream_.write_all(sending_);
      sending_.clear();
    }
  } catch (const wire::StreamError& e) {
    failure = std::make_exception_ptr(io_error(e.io()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  stop();
  on_failure(std::move(failure));  // the owner is still held here
}

void RequestWriter::stop() {
  if (stopped_) return;
  stopped_ = true;
  send_soon();        // lets an idle loop see it and end
  flushed_.notify();  // nothing more will be sent
}

}  // namespace quarnel::sftp
