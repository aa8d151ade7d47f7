#pragma once
// A wake-up for coroutines that wait for a condition on the single-threaded io_context: waiters
// loop "while (!condition) co_await signal.wait();", and whoever changes the state calls
// notify(), which wakes every waiter in a later turn, or notify_now(), which resumes them before
// it returns. No lock: everything runs on one thread, and a condition check followed by wait()
// cannot be interleaved with a notify().
//
// A parked waiter belongs to the runtime, as a pending timer's handler does: when the runtime
// shuts down, the waiters still parked are destroyed with it, which ends their coroutines. A
// waiter that owns what owns its signal therefore never keeps itself alive.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/use_awaitable.hpp>
#include <unordered_set>
#include <vector>

namespace quarnel::wire {

class Signal;

// Knows every signal of one runtime, so that its shutdown can drop the parked waiters.
class SignalRegistry final : public asio::execution_context::service {
 public:
  // Asio's service key: its constructor does nothing, though it is not declared noexcept.
  // NOLINTNEXTLINE(cert-err58-cpp)
  static inline asio::execution_context::id id;

  explicit SignalRegistry(asio::execution_context& context) : service(context) {}

  void add(Signal* signal) { signals_.insert(signal); }
  void remove(Signal* signal) { signals_.erase(signal); }

 private:
  void shutdown() override;

  std::unordered_set<Signal*> signals_;
};

class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor);
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  asio::awaitable<void> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](Waiter waiter) { waiters_.push_back(std::move(waiter)); }, asio::use_awaitable);
  }

  // Wakes every waiter in a later turn of the executor.
  void notify();
  // Resumes every waiter here: each runs until it waits again or ends. For the caller that has
  // nothing left to do with its own state after the call.
  void notify_now();

 private:
  friend class SignalRegistry;
  using Waiter = asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;

  std::vector<Waiter> take_waiters();
  void keep_buffer(std::vector<Waiter> woken);

  asio::any_io_executor executor_;
  SignalRegistry& registry_;
  std::vector<Waiter> waiters_;
  std::vector<Waiter> spare_;  // an empty buffer for the next take_waiters()
};

}  // namespace quarnel::wire
