#pragma once
// The table of requests that await a response, keyed by request id, and the one-shot completion
// each waiter leaves in it. Single-threaded: everything runs on the client's one executor.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sftp/client.hpp"
#include "sftp/protocol.hpp"

namespace quarnel::sftp {

// What a request expects back; decides how its response is decoded.
enum class Expect : std::uint8_t {
  Ignore,  // CLOSE: the answer is consumed and dropped
  Ok,      // STATUS ok
  Handle,  // HANDLE
  Name,    // NAME, or STATUS end-of-file as an empty batch
  Limits,  // EXTENDED_REPLY to limits@openssh.com, checked and dropped
};

using Reply = std::variant<std::monostate, std::string, std::vector<DirEntry>>;

// A move-only completion handler of signature void(std::exception_ptr, Reply), stored in place so
// that waiting costs no allocation. The handlers stored are the small ones of asio::use_awaitable.
class Completion {
 public:
  Completion() = default;
  Completion(Completion&& other) noexcept { take(other); }
  Completion& operator=(Completion&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  ~Completion() { reset(); }

  template <typename Handler>
  void emplace(Handler&& handler) {
    using H = std::decay_t<Handler>;
    static_assert(sizeof(H) <= kSize && alignof(H) <= alignof(std::max_align_t),
                  "completion handler does not fit the in-place storage");
    reset();
    new (storage_) H(std::forward<Handler>(handler));
    ops_ = &ops_for<H>;
  }

  explicit operator bool() const { return ops_ != nullptr; }

  // Runs the handler once. The handler is moved out first: it may resume a coroutine that
  // reuses this slot.
  void operator()(std::exception_ptr error, Reply reply) {
    const Ops* ops = ops_;
    if (ops == nullptr) return;
    ops_ = nullptr;
    ops->invoke(storage_, std::move(error), std::move(reply));
  }

 private:
  static constexpr std::size_t kSize = 64;

  struct Ops {
    void (*invoke)(void* self, std::exception_ptr, Reply);  // moves out, destroys, then calls
    void (*move)(void* from, void* to);                     // move-constructs and destroys `from`
    void (*destroy)(void* self);
  };

  template <typename H>
  static constexpr Ops ops_for = {
      [](void* self, std::exception_ptr error, Reply reply) {
        H handler(std::move(*static_cast<H*>(self)));
        static_cast<H*>(self)->~H();
        std::move(handler)(std::move(error), std::move(reply));
      },
      [](void* from, void* to) {
        new (to) H(std::move(*static_cast<H*>(from)));
        static_cast<H*>(from)->~H();
      },
      [](void* self) { static_cast<H*>(self)->~H(); },
  };

  void reset() {
    if (ops_ != nullptr) ops_->destroy(storage_);
    ops_ = nullptr;
  }
  void take(Completion& other) {
    ops_ = other.ops_;
    if (ops_ != nullptr) ops_->move(other.storage_, storage_);
    other.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[kSize];
  const Ops* ops_ = nullptr;
};

// Requests in flight. Slots are reused, so a steady client allocates nothing here; lookups scan
// the few slots in use (a sequential client has one request and a few unanswered CLOSEs).
class PendingTable {
 public:
  struct Slot {
    std::uint32_t id = 0;
    Expect expect = Expect::Ignore;
    bool used = false;
    Completion done;
  };

  // A fresh id, unique among the pending requests: a counter that skips ids still in use.
  std::uint32_t next_id() {
    while (find(next_id_) != kNone) ++next_id_;
    return next_id_++;
  }

  // Records a request; returns its slot index, stable until the slot is released.
  std::size_t add(std::uint32_t id, Expect expect) {
    std::size_t index = slots_.size();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].used) {
        index = i;
        break;
      }
    }
    if (index == slots_.size()) slots_.emplace_back();
    Slot& slot = slots_[index];
    slot.id = id;
    slot.expect = expect;
    slot.used = true;
    ++in_use_;
    return index;
  }

  Slot& at(std::size_t index) { return slots_[index]; }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t find(std::uint32_t id) const {
    if (in_use_ == 0) return kNone;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].used && slots_[i].id == id) return i;
    }
    return kNone;
  }

  // Frees a slot and hands back its completion, to be run by the caller.
  Completion release(std::size_t index) {
    Slot& slot = slots_[index];
    slot.used = false;
    --in_use_;
    return std::move(slot.done);
  }

  // Frees every slot; hands back the completions of those that wait.
  std::vector<Completion> release_all() {
    std::vector<Completion> waiting;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].used) continue;
      Completion done = release(i);
      if (done) waiting.push_back(std::move(done));
    }
    return waiting;
  }

  std::size_t size() const { return in_use_; }

 private:
  std::vector<Slot> slots_;
  std::size_t in_use_ = 0;
  std::uint32_t next_id_ = 0;
};

}  // namespace quarnel::sftp
