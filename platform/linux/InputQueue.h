// The input queue of a comm port: the bytes received and filtered (TtyInputFilter), up to
// the configured size; what lies beyond stays in the kernel, whose flow control then takes
// charge. Filling it from the terminal makes "data arrived" an edge the port's event wait
// can sleep on.
//
// Thread safety: none of its own; the port uses it under its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/TtyLine.h"

namespace platform {

class InputQueue {
 public:
  // The kernel keeps its own buffer behind ours, so a tiny queue only slows reading.
  void SetCapacity(std::uint32_t bytes);
  std::size_t Capacity() const { return capacity_; }
  std::size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }
  TtyInputFilter& Filter() { return filter_; }
  // Moves what the kernel holds for `fd` into the queue until it holds `limit` bytes. Adds
  // the events of what came to `events` (EV_RXCHAR, EV_RXFLAG for `event_char`); returns
  // the errno of a failed read, 0 when the kernel had no more.
  int Fill(int fd, std::size_t limit, char event_char, std::uint32_t& events);
  // Takes up to `size` bytes from the front; returns how many.
  std::uint32_t Take(void* buffer, std::uint32_t size);
  // Drops the queued bytes and a mark the filter was in the middle of.
  void Clear();

 private:
  std::string bytes_;
  std::size_t capacity_ = 4096;
  TtyInputFilter filter_;
};

}  // namespace platform
