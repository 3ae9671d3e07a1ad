// The sleeps of a comm port: its wait's, ppoll() on the terminal and on a wake descriptor (an
// eventfd), which the port writes to when it changes something a sleeping wait depends on.
//
// Thread safety: Wake() and TakeWake() may be called from any thread, Sleep() from several
// at once; the port calls Sleep() without its mutex and the others with it.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class PollWait {
 public:
  struct Woke {
    bool failed = false;   // ppoll() failed (not by a signal)
    bool wake = false;     // the wake descriptor was written to
    bool hang_up = false;  // the terminal hung up or failed
  };

  explicit PollWait(int wake_fd) : wake_fd_(wake_fd) {}  // takes the descriptor
  ~PollWait();
  PollWait(const PollWait&) = delete;
  PollWait& operator=(const PollWait&) = delete;

  // Ends a sleep at once (or the next one).
  void Wake();
  // Sleeps at most `timeout` until Wake() or until `events` (POLLIN, POLLOUT) on `fd`;
  // with no events only the wake descriptor is watched.
  Woke Sleep(int fd, short events, std::chrono::nanoseconds timeout);
  // Takes what Wake() wrote, after a sleep it ended.
  void TakeWake();
  // Sleeps `time` (if it is positive), also across signals, with nothing to wake it.
  static void Pause(std::chrono::nanoseconds time);

 private:
  const int wake_fd_;
};

}  // namespace platform
