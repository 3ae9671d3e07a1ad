// What both main loops must do after they shut down: a hand-over from a worker fails at once
// and its function never runs.
#pragma once

#include <atomic>
#include <thread>

namespace test_support {

// Shuts `loop` down, then hands a function over from another thread; true when the
// hand-over failed. The function would set `ran`.
template <class Loop>
bool LateHandOverFails(Loop& loop, bool& ran) {
  loop.Shutdown();
  std::atomic<bool> handed{true};
  std::thread late([&] { handed = loop.Synchronize([&] { ran = true; }); });
  late.join();
  return !handed;
}

}  // namespace test_support
