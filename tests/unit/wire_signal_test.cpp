// The wake-up that the SSH and SFTP clients' tasks wait on: when each kind of notify resumes a
// waiter, and that a parked waiter never outlives its runtime, even when it owns its own signal.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>

#include "wire/signal.hpp"

namespace quarnel::wire {
namespace {

asio::awaitable<void> wait_then_count(Signal& signal, int& woken) {
  co_await signal.wait();
  ++woken;
}

TEST(WireSignal, NotifyNowResumesBeforeReturningAndNotifyInALaterTurn) {
  asio::io_context runtime(1);
  Signal signal(runtime.get_executor());
  int woken = 0;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(runtime, wait_then_count(signal, woken), asio::detached);
  runtime.poll();
  ASSERT_EQ(woken, 0);

  signal.notify_now();
  EXPECT_EQ(woken, 2);  // both waiters ran to their end inside the call

  asio::co_spawn(runtime, wait_then_count(signal, woken), asio::detached);
  runtime.poll();
  signal.notify();
  EXPECT_EQ(woken, 2);  // not yet: the wake-up waits for the executor
  runtime.poll();
  EXPECT_EQ(woken, 3);

  signal.notify_now();  // nobody waits: nothing happens
  EXPECT_EQ(woken, 3);
}

// What owns a signal, like a channel's state owns the signal its reader parks on.
struct Owner {
  explicit Owner(const asio::any_io_executor& executor) : signal(executor) {}
  Signal signal;
};

asio::awaitable<void> park_holding(std::shared_ptr<Owner> owner) { co_await owner->signal.wait(); }

TEST(WireSignal, AWaiterThatOwnsItsSignalEndsWithTheRuntime) {
  std::weak_ptr<Owner> watch;
  {
    asio::io_context runtime(1);
    auto owner = std::make_shared<Owner>(runtime.get_executor());
    watch = owner;
    asio::co_spawn(runtime, park_holding(std::move(owner)), asio::detached);
    runtime.poll();
    EXPECT_FALSE(watch.expired());  // only the parked waiter holds it, and its signal the waiter
  }
  EXPECT_TRUE(watch.expired());
}

asio::awaitable<void> park_on(Signal& signal, [[maybe_unused]] std::shared_ptr<int> token) {
  co_await signal.wait();
}

TEST(WireSignal, ASignalDestroyedUnderAParkedWaiterEndsIt) {
  asio::io_context runtime(1);
  auto signal = std::make_unique<Signal>(runtime.get_executor());
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  asio::co_spawn(runtime, park_on(*signal, std::move(token)), asio::detached);
  runtime.poll();
  ASSERT_FALSE(watch.expired());
  signal.reset();
  runtime.poll();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quarnel::wire
