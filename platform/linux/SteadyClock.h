// The clock of the Linux comm port's parts, behind a function so that tests can set the
// time. The main loops' steady clock is the same clock (CLOCK_MONOTONIC).
//
// Thread safety: the real clock may be read from any thread; an injected one must allow
// what its user's header says.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The real clock where `clock` is empty.
inline SteadyClock OrRealClock(SteadyClock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace platform
