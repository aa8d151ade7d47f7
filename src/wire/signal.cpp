#include "wire/signal.hpp"

#include <asio/execution/context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>

namespace quarnel::wire {

void SignalRegistry::shutdown() {
  // Destroying a parked waiter ends its coroutine; whatever that releases may destroy signals,
  // so the waiters are taken out first.
  std::vector<Signal::Waiter> parked;
  for (Signal* signal : signals_) {
    for (auto& waiter : signal->waiters_) parked.push_back(std::move(waiter));
    signal->waiters_.clear();
  }
  signals_.clear();
}

Signal::Signal(const asio::any_io_executor& executor)
    : executor_(executor),
      registry_(
          asio::use_service<SignalRegistry>(asio::query(executor, asio::execution::context))) {
  registry_.add(this);
}

Signal::~Signal() { registry_.remove(this); }

// The parked waiters, leaving `waiters_` empty; the two vectors trade buffers, so that parking
// and waking allocate nothing once they have grown.
std::vector<Signal::Waiter> Signal::take_waiters() {
  std::vector<Waiter> taken = std::move(spare_);
  taken.swap(waiters_);
  return taken;
}

void Signal::keep_buffer(std::vector<Waiter> woken) {
  woken.clear();
  spare_ = std::move(woken);
}

void Signal::notify() {
  if (waiters_.empty()) return;
  std::vector<Waiter> woken = take_waiters();
  for (auto& waiter : woken) asio::post(executor_, std::move(waiter));
  keep_buffer(std::move(woken));
}

void Signal::notify_now() {
  if (waiters_.empty()) return;
  // The common case, one waiter, needs no trade of buffers.
  if (waiters_.size() == 1) {
    Waiter waiter = std::move(waiters_.back());
    waiters_.pop_back();
    std::move(waiter)();
    return;
  }
  std::vector<Waiter> woken = take_waiters();
  for (auto& waiter : woken) std::move(waiter)();
  keep_buffer(std::move(woken));
}

}  // namespace quarnel::wire
