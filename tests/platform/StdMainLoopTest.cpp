// The main loop of the programs without Qt: timers, hand-overs and quitting on real time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/StdMainLoop.h"
#include "tests/support/LateHandOver.h"

using platform::Milliseconds;
using platform::StdMainLoop;

// RunUntil returns true once the predicate holds. The 1 ms timer needs at least three ticks, and
// the 10 s limit only stops the test hanging if the timer never fires.
TEST(StdMainLoop, TimersHandOversAndQuit) {
  StdMainLoop loop;
  int ticks = 0;
  auto timer = loop.CreateTimer(Milliseconds(1));
  timer->OnTimer = [&] { ++ticks; };
  timer->Start();
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, Milliseconds(10000)));
  timer->Stop();

  std::atomic<bool> on_main{false};
  std::thread worker([&] {
    // Synchronize is called from the worker, so on_main records whether the lambda really crossed
    // over to the thread that runs the loop.
    loop.Synchronize([&] { on_main = loop.IsMainThread(); });
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();  // returns once the posted Quit has run
  worker.join();
  EXPECT_TRUE(on_main);
}

TEST(StdMainLoop, RunUntilGivesUpAtItsLimit) {
  StdMainLoop loop;
  EXPECT_FALSE(loop.RunUntil([] { return false; }, Milliseconds(20)));
}

TEST(StdMainLoop, HandOversFailAtOnceAfterShutdown) {
  StdMainLoop loop;
  bool ran = false;
  EXPECT_TRUE(test_support::LateHandOverFails(loop, ran));
  EXPECT_FALSE(loop.Post([&] { ran = true; }));
  // Serving the loop briefly gives a post that was queued in spite of its false return a chance to
  // run and set ran.
  loop.RunUntil([] { return false; }, Milliseconds(1));
  EXPECT_FALSE(ran);
}
