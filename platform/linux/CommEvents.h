// The emulated event wait of a comm port (SetCommMask, WaitCommEvent): the events
// selected, those recorded since the last wait, and the one outstanding wait with its
// result. The port records what it finds (data, line changes, the output drained) and
// delivers it to a waiting wait.
//
// Thread safety: none of its own; the port uses it under its mutex.
#pragma once

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/CommPort.h"

namespace platform {

class CommEvents {
 public:
  // A new selection drops the events recorded unwaited and ends a wait with no events.
  void Select(std::uint32_t mask) {
    mask_ = mask;
    history_ = 0;
    End();
  }
  void Record(std::uint32_t events) { history_ |= events & mask_; }
  // A wait is outstanding or its result not collected yet.
  bool Busy() const { return waiting_ || done_; }
  bool Waiting() const { return waiting_; }
  bool Done() const { return done_; }
  // Starts a wait (the port has brought the events up to date): done at once (0) with the
  // events recorded since the last one, also with none selected (a wait would never end),
  // else kErrorIoPending.
  std::uint32_t Wait(std::uint32_t& mask) {
    if (mask_ == 0 || history_ != 0) {
      mask = std::exchange(history_, 0);
      return 0;
    }
    waiting_ = true;
    return kErrorIoPending;
  }
  // Ends an outstanding wait with the events recorded since; true when it did.
  bool Deliver() {
    if (!waiting_ || history_ == 0) return false;
    Complete(std::exchange(history_, 0));
    return true;
  }
  // Ends an outstanding wait with no events (closing).
  void End() {
    if (waiting_) Complete(0);
  }
  // The result of a wait that has ended; false when none has.
  bool Collect(std::uint32_t& mask) {
    if (!done_) return false;
    done_ = false;
    mask = result_;
    return true;
  }
  // Forgets the wait and its result.
  void Reset() { waiting_ = done_ = false; }

 private:
  void Complete(std::uint32_t mask) {
    waiting_ = false;
    done_ = true;
    result_ = mask;
  }

  std::uint32_t mask_ = 0;
  std::uint32_t history_ = 0;
  bool waiting_ = false;
  bool done_ = false;
  std::uint32_t result_ = 0;
};

}  // namespace platform
