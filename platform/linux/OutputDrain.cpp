// The output drain's decisions.
#include "platform/linux/OutputDrain.h"

#include <algorithm>

namespace platform {

using std::chrono::milliseconds;

void OutputDrain::SetLine(std::uint32_t baud, std::uint32_t bits_per_char) {
  baud_ = baud;
  bits_per_char_ = bits_per_char;
}

// Any nonzero take marks the drain active. The count itself is not kept, because the queue's
// answers decide when the drain is done.
void OutputDrain::Took(std::uint32_t bytes, TimePoint /*now*/) {
  if (bytes > 0) active_ = true;
}

bool OutputDrain::AskNow(TimePoint /*now*/) const {
  return active_;
}

bool OutputDrain::Answer(std::uint32_t queued, TimePoint now) {
  // An empty queue ends the drain and stamps the time, floored to milliseconds, from which
  // FifoLeft() counts.
  if (queued == 0) {
    active_ = false;
    queued_ = 0;
    drained_at_ = std::chrono::floor<milliseconds>(now);
    return true;
  }
  // An unchanged depth means output is held, so the interval doubles: 1, 2, 4 ... ms, capped at
  // 75. Otherwise it becomes the line time of what is queued; for example, 50 bytes at 9600 baud
  // with 10 bits give 50*10*1000/9600+1 = 53 ms.
  if (queued == queued_)
    recheck_ = std::min(recheck_ * 2, kRecheckMax);
  else
    recheck_ = std::min(LineTime(queued), kRecheckMax);
  queued_ = queued;
  return false;
}

milliseconds OutputDrain::Recheck(TimePoint /*now*/) const {
  return recheck_;
}

// Example at 9600 baud and 10 bits: the FIFO takes 16*10*1000/9600+1 = 17 ms, so a purge 5 ms
// after the drain waits 12 ms.
milliseconds OutputDrain::FifoLeft(TimePoint now) const {
  if (!drained_at_) return milliseconds(0);
  const milliseconds left = std::min(
      *drained_at_ + LineTime(kFifoChars) - std::chrono::floor<milliseconds>(now), kFifoWaitMax);
  return std::max(left, milliseconds(0));
}

milliseconds OutputDrain::LineTime(std::uint64_t chars) const {
  // A zero baud is taken as 1 so the division is defined.
  const std::uint64_t rate = std::max<std::uint32_t>(baud_, 1);
  return milliseconds(static_cast<milliseconds::rep>(chars * bits_per_char_ * 1000 / rate + 1));
}

}  // namespace platform
