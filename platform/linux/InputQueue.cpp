// The input queue, filled from the terminal.
#include "platform/linux/InputQueue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

using namespace comm;

void InputQueue::SetCapacity(std::uint32_t bytes) {
  // Capacities below 64 are raised: SetCapacity(10) gives 64, while SetCapacity(8192) stays 8192.
  capacity_ = std::max<std::size_t>(bytes, 64);
}

int InputQueue::Fill(int fd, std::size_t limit, char event_char, std::uint32_t& events) {
  char raw[4096];
  while (bytes_.size() < limit) {
    // The filter may change how many bytes a read yields, so the loop measures bytes_ again after
    // each decode rather than counting n.
    const std::size_t want = std::min(sizeof raw, limit - bytes_.size());
    const ssize_t n = ::read(fd, raw, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN means the non-blocking descriptor had nothing left, which is not a failure.
      return errno == EAGAIN ? 0 : errno;
    }
    if (n == 0) return 0;
    const std::size_t before = bytes_.size();
    filter_.Decode(raw, static_cast<std::size_t>(n), bytes_);
    if (bytes_.size() > before) {
      events |= EV_RXCHAR;
      // The search starts at `before`, so only newly decoded bytes can raise EV_RXFLAG.
      if (bytes_.find(event_char, before) != std::string::npos) events |= EV_RXFLAG;
    }
  }
  return 0;
}

std::uint32_t InputQueue::Take(void* buffer, std::uint32_t size) {
  const std::size_t n = std::min<std::size_t>(size, bytes_.size());
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.erase(0, n);
  return static_cast<std::uint32_t>(n);
}

void InputQueue::Clear() {
  bytes_.clear();
  filter_.Reset();
}

}  // namespace platform
