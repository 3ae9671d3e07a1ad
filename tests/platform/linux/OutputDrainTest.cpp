// The output drain's decisions, from the queue's answers and the time they are given at:
// no device, no clock, no sleeping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/linux/OutputDrain.h"

using platform::OutputDrain;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

enum class Op { Look, Took, Answer, Lost, Line };

struct Step {
  const char* what;
  Op op;
  std::uint32_t value;  // bytes taken, the queue's answer, or the rate (Line, 8N1)
  microseconds at;
  // Expected afterwards: Answer's result, Active() (also AskNow()), Recheck(), FifoLeft().
  bool drained;
  bool active;
  milliseconds recheck;
  milliseconds fifo_left;
};

OutputDrain::TimePoint At(microseconds t) {
  return OutputDrain::TimePoint(std::chrono::hours(1) + t);
}

}  // namespace

// One drain after another on a line of 9600 Bd, 8N1 (a character takes 1.04 ms; the 16
// characters of a UART's FIFO 16.7 ms), then a slow line whose FIFO takes longer than the
// purge waits.
TEST(OutputDrain, AsksTheQueueUntilItIsEmptyLessOftenWhileItIsHeld) {
  using ms = milliseconds;
  using us = microseconds;
  const Step steps[] = {
      {"nothing written yet", Op::Look, 0, us(0), false, false, ms(1), ms(0)},
      {"the kernel took 3 bytes", Op::Took, 3, us(100), false, true, ms(1), ms(0)},
      {"3 queued: their line time", Op::Answer, 3, us(1000), false, true, ms(4), ms(0)},
      {"still 3: held, twice as long", Op::Answer, 3, us(5000), false, true, ms(8), ms(0)},
      {"still 3", Op::Answer, 3, us(13000), false, true, ms(16), ms(0)},
      {"still 3", Op::Answer, 3, us(29000), false, true, ms(32), ms(0)},
      {"still 3", Op::Answer, 3, us(61000), false, true, ms(64), ms(0)},
      {"still 3: at the worker's bound", Op::Answer, 3, us(125000), false, true, ms(75), ms(0)},
      {"still 3: stays there", Op::Answer, 3, us(200000), false, true, ms(75), ms(0)},
      {"moving again: 1 left", Op::Answer, 1, us(275000), false, true, ms(2), ms(0)},
      {"100 more taken", Op::Took, 100, us(275500), false, true, ms(2), ms(0)},
      {"101 queued: bounded", Op::Answer, 101, us(276000), false, true, ms(75), ms(0)},
      {"drained at 300.7 ms", Op::Answer, 0, us(300700), true, false, ms(75), ms(17)},
      {"the FIFO, 10 ms on", Op::Look, 0, us(310900), false, false, ms(75), ms(7)},
      {"the FIFO has sent", Op::Look, 0, us(317000), false, false, ms(75), ms(0)},
      {"a write to a gone device", Op::Took, 5, us(400000), false, true, ms(75), ms(0)},
      {"the device has gone", Op::Lost, 0, us(401000), false, false, ms(75), ms(0)},
      {"300 Bd: a slower FIFO", Op::Line, 300, us(402000), false, false, ms(75), ms(50)},
      {"one byte taken", Op::Took, 1, us(402000), false, true, ms(75), ms(50)},
      {"1 queued: 34 ms", Op::Answer, 1, us(403000), false, true, ms(34), ms(50)},
      {"drained", Op::Answer, 0, us(440000), true, false, ms(34), ms(50)},
      {"the purge waits at most 50 ms", Op::Look, 0, us(450000), false, false, ms(34), ms(50)},
      {"then less", Op::Look, 0, us(950000), false, false, ms(34), ms(24)},
  };
  OutputDrain drain;
  drain.SetLine(9600, 10);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto now = At(step.at);
    bool drained = false;
    switch (step.op) {
      case Op::Look:
        break;
      case Op::Took:
        drain.Took(step.value, now);
        break;
      case Op::Answer:
        ASSERT_TRUE(drain.AskNow(now));
        drained = drain.Answer(step.value, now);
        break;
      case Op::Lost:
        drain.Lost();
        break;
      case Op::Line:
        drain.SetLine(step.value, 10);
        break;
    }
    EXPECT_EQ(drained, step.drained);
    EXPECT_EQ(drain.Active(), step.active);
    EXPECT_EQ(drain.AskNow(now), step.active);
    EXPECT_EQ(drain.Recheck(now), step.recheck);
    EXPECT_EQ(drain.FifoLeft(now), step.fifo_left);
  }
}
