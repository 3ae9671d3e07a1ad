// The sleep of a comm port's wait.
#include "platform/linux/PollWait.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

PollWait::~PollWait() {
  close(wake_fd_);
}

void PollWait::Wake() {
  // Adds 1 to the eventfd counter. The result is ignored because any nonzero counter already keeps
  // the descriptor readable.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
}

PollWait::Woke PollWait::Sleep(int fd, short events, std::chrono::nanoseconds timeout) {
  const timespec until{static_cast<time_t>(timeout.count() / 1000000000),
                       static_cast<long>(timeout.count() % 1000000000)};
  // The wake descriptor comes first, so with no events ppoll watches it alone.
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = events ? 2 : 1;
  const int r = ppoll(fds, count, &until, nullptr);
  Woke woke;
  // A signal is not a failure: all flags stay false and the caller looks again.
  woke.failed = r < 0 && errno != EINTR;
  woke.wake = r > 0 && (fds[0].revents & POLLIN);
  woke.hang_up = r > 0 && count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL));
  return woke;
}

void PollWait::TakeWake() {
  std::uint64_t value;
  // One read returns the whole counter and zeroes it, so several Wake() calls are taken together.
  [[maybe_unused]] ssize_t ignored = ::read(wake_fd_, &value, sizeof value);
}

void PollWait::Pause(std::chrono::nanoseconds time) {
  if (time <= std::chrono::nanoseconds(0)) return;
  timespec pause{static_cast<time_t>(time.count() / 1000000000),
                 static_cast<long>(time.count() % 1000000000)};
  // nanosleep writes the time still left back into pause, so each retry after a signal sleeps only
  // the rest.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
