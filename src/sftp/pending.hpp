#pragma once
// The table of requests that await a response, keyed by request id. Each slot keeps its request's
// answer until the waiter takes it; the waiters themselves wait on the client's signal.
// Single-threaded: everything runs on the client's one executor.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

// Requests in flight. Slots are reused, so a steady client allocates nothing here; lookups scan
// the few slots in use (a sequential client has one request and a few unanswered CLOSEs).
class PendingTable {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // A fresh id, unique among the requests that await a response: a counter that skips ids still
  // in use.
  std::uint32_t next_id() {
    while (find(next_id_) != kNone) ++next_id_;
    return next_id_++;
  }

  // Records a request; returns its slot index, stable until the slot is taken or dropped.
  std::size_t add(std::uint32_t id, Expect expect) {
    std::size_t index = slots_.size();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].state == State::Free) {
        index = i;
        break;
      }
    }
    if (index == slots_.size()) slots_.emplace_back();
    Slot& slot = slots_[index];
    slot.id = id;
    slot.expect = expect;
    slot.state = State::Waiting;
    ++waiting_;
    return index;
  }

  // The slot of the request with this id that still awaits its response, or kNone.
  std::size_t find(std::uint32_t id) const {
    if (waiting_ == 0) return kNone;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].state == State::Waiting && slots_[i].id == id) return i;
    }
    return kNone;
  }

  Expect expect(std::size_t index) const { return slots_[index].expect; }

  // The request's answer arrived: the reply, or the error it stands for. A request nobody waits
  // for (Expect::Ignore) is dropped at once.
  void answer(std::size_t index, std::exception_ptr error, Reply reply) {
    Slot& slot = slots_[index];
    --waiting_;
    if (slot.expect == Expect::Ignore) {
      slot.state = State::Free;
      return;
    }
    slot.state = State::Answered;
    slot.error = std::move(error);
    slot.reply = std::move(reply);
  }

  // Every request still waiting is answered with `error`.
  void answer_all(const std::exception_ptr& error) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].state == State::Waiting) answer(i, error, {});
  }

  bool answered(std::size_t index) const { return slots_[index].state == State::Answered; }

  // Frees an answered slot: returns its reply, or throws its error.
  Reply take(std::size_t index) {
    Slot& slot = slots_[index];
    slot.state = State::Free;
    if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
    return std::move(slot.reply);
  }

 private:
  enum class State : std::uint8_t { Free, Waiting, Answered };
  struct Slot {
    std::uint32_t id = 0;
    Expect expect = Expect::Ignore;
    State state = State::Free;
    std::exception_ptr error;
    Reply reply;
  };

  std::vector<Slot> slots_;
  std::size_t waiting_ = 0;
  std::uint32_t next_id_ = 0;
};

}  // namespace quarnel::sftp
