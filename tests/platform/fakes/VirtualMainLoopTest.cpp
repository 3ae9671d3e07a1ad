// The virtual main loop the component tests run on: timers on the virtual clock, hand-overs
// from real worker threads, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/fakes/VirtualMainLoop.h"
#include "tests/support/LateHandOver.h"

using platform::Milliseconds;
using platform::VirtualMainLoop;

namespace {

// Records the virtual times at which a timer ticked.
struct TickLog {
  // Kept so that each tick can read the virtual clock at the moment it fires.
  VirtualMainLoop& loop;
  std::vector<long> ticks;
  std::function<void()> Handler() {
    // Now counts virtual milliseconds, so the log holds exact times such as 350 and 450 with no
    // real waiting.
    return [this] { ticks.push_back(static_cast<long>(loop.Now().count())); };
  }
};

}  // namespace

TEST(VirtualMainLoop, TimerStartStopRestartSemantics) {
  VirtualMainLoop loop;
  TickLog log{loop, {}};
  auto timer = loop.CreateTimer(Milliseconds(100));
  timer->OnTimer = log.Handler();
  EXPECT_FALSE(timer->Enabled());
  loop.Advance(Milliseconds(250));
  EXPECT_TRUE(log.ticks.empty()) << "a new timer is stopped";

  timer->Start();                   // at 250
  loop.Advance(Milliseconds(130));  // 380
  // Start on a running timer keeps its schedule. Started at 250 with a period of 100, it ticks at
  // 350 and 450, not at 480.
  timer->Start();                   // running: the period stays, next tick at 450
  loop.Advance(Milliseconds(100));  // 480
  EXPECT_EQ(log.ticks, (std::vector<long>{350, 450}));

  // Restart drops the tick due at 550 and schedules the next one at 580. So at 579 there are still
  // only two ticks.
  timer->Restart();  // at 480: next tick one full interval later
  loop.Advance(Milliseconds(99));
  EXPECT_EQ(log.ticks.size(), 2u);
  loop.Advance(Milliseconds(1));
  EXPECT_EQ(log.ticks.back(), 580);

  timer->Stop();
  loop.Advance(Milliseconds(1000));
  EXPECT_EQ(log.ticks.size(), 3u);
}

TEST(VirtualMainLoop, IntervalChangeRestartsAndZeroNeverTicks) {
  VirtualMainLoop loop;
  TickLog log{loop, {}};
  auto timer = loop.CreateTimer(Milliseconds(100));
  timer->OnTimer = log.Handler();
  timer->Start();
  loop.Advance(Milliseconds(60));
  // A new interval on a running timer restarts it from now: 60 + 50 gives 110, then 160. The next
  // tick, at 210, lies beyond the 160 reached.
  timer->SetInterval(Milliseconds(50));  // restarts at 60
  loop.Advance(Milliseconds(100));
  EXPECT_EQ(log.ticks, (std::vector<long>{110, 160}));

  // With a zero interval the timer stays enabled but never fires, so a long advance adds no ticks.
  timer->SetInterval(Milliseconds(0));
  loop.Advance(Milliseconds(1000));
  EXPECT_EQ(log.ticks.size(), 2u);
  EXPECT_TRUE(timer->Enabled());

  timer->Stop();
  timer->SetInterval(Milliseconds(10));
  loop.Advance(Milliseconds(100));
  EXPECT_EQ(log.ticks.size(), 2u) << "changing the interval does not start a stopped timer";
}

TEST(VirtualMainLoop, TimersFireInDueOrderAndHandlersMayChangeTimers) {
  VirtualMainLoop loop;
  std::vector<std::string> order;
  auto a = loop.CreateTimer(Milliseconds(30));
  auto b = loop.CreateTimer(Milliseconds(20));
  auto c = loop.CreateTimer(Milliseconds(30));
  a->OnTimer = [&] {
    order.push_back(std::string("a").append(std::to_string(loop.Now().count())));
  };
  b->OnTimer = [&] {
    order.push_back(std::string("b").append(std::to_string(loop.Now().count())));
    b->Stop();
    // c is due at 30 but is destroyed at 20. It must neither fire nor be touched afterwards.
    c.reset();  // a handler may destroy another timer
  };
  c->OnTimer = [&] { order.push_back("c"); };
  a->Start();
  b->Start();
  c->Start();
  loop.Advance(Milliseconds(60));
  // b fires first at 20 and stops itself, a fires at 30 and 60, and the destroyed c never logs.
  EXPECT_EQ(order, (std::vector<std::string>{"b20", "a30", "a60"}));
}

TEST(VirtualMainLoop, SleepBlocksTimersThenOneLateTick) {
  VirtualMainLoop loop;
  TickLog log{loop, {}};
  auto timer = loop.CreateTimer(Milliseconds(100));
  timer->OnTimer = [&] {
    log.ticks.push_back(static_cast<long>(loop.Now().count()));
    // Sleep moves the virtual clock 8000 ms on from inside the handler, so the Advance of 100 ends
    // at 8100 and Sleeps records the request.
    if (log.ticks.size() == 1) loop.Sleep(Milliseconds(8000));  // inside a handler
  };
  timer->Start();
  loop.Advance(Milliseconds(100));
  EXPECT_EQ(loop.Now(), Milliseconds(8100));
  EXPECT_EQ(loop.Sleeps(), std::vector<Milliseconds>{Milliseconds(8000)});
  // RunDue fires the overdue timer once at 8100 however many periods were missed. The following
  // advance then gives 8200.
  loop.RunDue();
  loop.Advance(Milliseconds(100));
  // 79 missed periods give one tick at once, then the period resumes from there.
  EXPECT_EQ(log.ticks, (std::vector<long>{100, 8100, 8200}));
}

TEST(VirtualMainLoop, TickCountWrapsAt32Bits) {
  // The argument sets the starting tick count. 0xFFFFFFF0 + 0x20 wraps to 0x10, and unsigned
  // subtraction still yields 0x20.
  VirtualMainLoop loop(0xFFFFFFF0u);
  EXPECT_EQ(loop.TickCount(), 0xFFFFFFF0u);
  loop.Advance(Milliseconds(0x20));
  EXPECT_EQ(loop.TickCount(), 0x10u);
  EXPECT_EQ(loop.TickCount() - 0xFFFFFFF0u, 0x20u) << "differences are 32-bit unsigned";
}

TEST(VirtualMainLoop, SynchronizeRunsOnMainThreadAndBlocksCaller) {
  VirtualMainLoop loop;
  std::atomic<bool> returned{false};
  std::atomic<bool> ran_on_main{false};
  bool ran = false;
  std::thread worker([&] {
    EXPECT_TRUE(loop.Synchronize([&] {
      ran = true;
      ran_on_main = loop.IsMainThread();
    }));
    returned = true;
  });
  // Nothing runs until the main thread serves; the worker stays blocked meanwhile.
  std::this_thread::sleep_for(Milliseconds(20));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(returned);
  // ServeUntil runs queued hand-overs on this thread until ran holds or 5 s pass.
  EXPECT_TRUE(loop.ServeUntil([&] { return ran; }, Milliseconds(5000)));
  worker.join();
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(returned);

  bool direct = false;
  EXPECT_TRUE(loop.Synchronize([&] { direct = true; })) << "on the main thread it runs at once";
  EXPECT_TRUE(direct);
}

TEST(VirtualMainLoop, HandOversKeepTheirOrderAndAdvanceServesThem) {
  VirtualMainLoop loop;
  std::vector<int> order;
  std::atomic<int> handed{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      loop.Synchronize([&, i] { order.push_back(i); });
      ++handed;
    }
  });
  while (handed < 50) loop.Advance(Milliseconds(1));
  worker.join();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

TEST(VirtualMainLoop, HandOversFailAtOnceAfterShutdown) {
  VirtualMainLoop loop;
  bool ran = false;
  EXPECT_TRUE(test_support::LateHandOverFails(loop, ran));
  // RunDue would run any hand-over that had been queued despite the shutdown, so ran staying false
  // shows that none was.
  loop.RunDue();
  EXPECT_FALSE(ran);
}
