#pragma once
// A wake-up for coroutines that wait for a condition on the single-threaded io_context: waiters
// loop "while (!condition) co_await signal.wait();", and whoever changes the state calls
// notify(), which wakes every waiter. No lock: everything runs on one thread, and a condition
// check followed by wait() cannot be interleaved with a notify().

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace quarnel::ssh {

class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}

  asio::awaitable<void> wait() {
    asio::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;  // never expires; cancel() is the wake-up
};

}  // namespace quarnel::ssh
