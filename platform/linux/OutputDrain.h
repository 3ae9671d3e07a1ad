// The output drain of a comm port: a write is done when its bytes have left, that is when
// the kernel has taken all of it and its output queue (TIOCOUTQ) is empty. This part
// decides, from the line's rate, the queue's answers and the time it is given, whether the
// bytes handed to the kernel have left, when the queue is to be asked next, and how long a
// purge waits for the transmitter FIFO after the drain. It asks no device and reads no
// clock: the port asks the queue when AskNow() says so and hands in the answer.
//
// Today the queue is asked at every look of the port while bytes have yet to leave, and a
// wait sleeps at most Recheck() before it looks again: the time the queued bytes take on
// the line (plus a millisecond), doubled while the queue does not move (output held by flow
// control), up to kRecheckMax.
//
// Thread safety: none of its own; the port uses it under its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

class OutputDrain {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A drain that makes no progress is looked at less and less often, up to the worker's
  // own bound.
  static constexpr std::chrono::milliseconds kRecheckMax{75};
  // The transmitter FIFO of a UART, which TIOCOUTQ does not count, and the longest wait for
  // it to empty before its output is purged.
  static constexpr std::uint32_t kFifoChars = 16;
  static constexpr std::chrono::milliseconds kFifoWaitMax{50};

  // The line's rate and its bits per character (start, data, parity and stop bits).
  void SetLine(std::uint32_t baud, std::uint32_t bits_per_char);
  // The kernel took `bytes` more of a write at `now`; they have yet to leave.
  void Took(std::uint32_t bytes, TimePoint now);
  // Bytes handed to the kernel have not all left yet.
  bool Active() const { return active_; }
  // Whether the output queue is to be asked at `now`.
  bool AskNow(TimePoint now) const;
  // The output queue's answer at `now`: true when the bytes have just all left (the port
  // records EV_TXEMPTY).
  bool Answer(std::uint32_t queued, TimePoint now);
  // The longest a wait at `now` sleeps before the queue is asked again.
  std::chrono::milliseconds Recheck(TimePoint now) const;
  // The device has gone: nothing is left to drain.
  void Lost() { active_ = false; }
  // How long a purge at `now` waits for the transmitter FIFO to send what it holds after
  // the last drain; zero when nothing has drained yet or the time has passed.
  std::chrono::milliseconds FifoLeft(TimePoint now) const;

 private:
  using Tick = std::chrono::time_point<std::chrono::steady_clock, std::chrono::milliseconds>;
  // The time `chars` characters take on the line, in whole milliseconds, plus one.
  std::chrono::milliseconds LineTime(std::uint64_t chars) const;

  std::uint32_t baud_ = 0;
  std::uint32_t bits_per_char_ = 10;
  bool active_ = false;
  std::uint32_t queued_ = 0;  // the queue's last answer
  std::chrono::milliseconds recheck_{1};
  std::optional<Tick> drained_at_;
};

}  // namespace platform
