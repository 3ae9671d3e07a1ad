// The write slot of a comm port: the one outstanding write, the bytes the kernel has not
// taken yet, the count it has, and how the write ended, until the worker collects it. The
// port hands the bytes over and decides with its OutputDrain when they have left.
//
// Thread safety: none of its own; the port uses it under its mutex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/CommPort.h"

namespace platform {

class WriteSlot {
 public:
  bool Idle() const { return state_ == State::None; }
  bool Pending() const { return state_ == State::Pending; }
  // Ended and not collected yet.
  bool Ended() const { return !Idle() && !Pending(); }
  bool Failed() const { return state_ == State::Failed; }
  bool Finished() const { return state_ == State::Done; }
  // The bytes the kernel has not taken yet, and the count it has.
  const std::string& Unsent() const { return unsent_; }
  std::uint32_t Transferred() const { return sent_; }

  // A new write of a copy of the bytes.
  void Start(const void* data, std::uint32_t size) {
    unsent_.assign(static_cast<const char*>(data), size);
    sent_ = 0;
    announced_ = false;
    state_ = State::Pending;
  }
  // The kernel took `bytes` from the front.
  void Sent(std::uint32_t bytes) {
    unsent_.erase(0, bytes);
    sent_ += bytes;
  }
  void Finish() { state_ = State::Done; }
  void Fail(std::uint32_t error) {
    state_ = State::Failed;
    error_ = error;
    unsent_.clear();
  }
  // Ends a pending write as aborted (a purge, closing); true when there was one.
  bool Abort() {
    if (!Pending()) return false;
    state_ = State::Aborted;
    unsent_.clear();
    return true;
  }
  // The error of a failed write, which is forgotten (WriteFile's own failure).
  std::uint32_t Forget() {
    state_ = State::None;
    unsent_.clear();
    return error_;
  }
  // How a write that has ended ended; the slot is then idle.
  std::uint32_t Collect(std::uint32_t& transferred) {
    transferred = sent_;
    switch (std::exchange(state_, State::None)) {
      case State::Aborted:
        return kErrorOperationAborted;
      case State::Failed:
        return error_;
      default:
        return 0;
    }
  }
  // Abandons the write (it keeps no remainder).
  void Reset() {
    state_ = State::None;
    unsent_.clear();
    announced_ = false;
  }
  // True once for a write that has ended: a wait returns to let it be seen at once.
  bool Announce() {
    if (!Ended() || announced_) return false;
    announced_ = true;
    return true;
  }

 private:
  enum class State { None, Pending, Done, Aborted, Failed };
  State state_ = State::None;
  std::string unsent_;
  std::uint32_t sent_ = 0;
  std::uint32_t error_ = 0;
  bool announced_ = false;
};

}  // namespace platform
