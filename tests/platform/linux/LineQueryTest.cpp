// The line query's decisions against a fake device, at the times the test gives: which
// requests it makes, and what it finds. No device, no thread, no sleeping.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/LineQuery.h"

using namespace platform;
using namespace platform::comm;

namespace {

// Answers as the test sets them, and counts the requests.
class FakeLine final : public LineDevice {
 public:
  int Counters(LineCounters& counters) override {
    ++counter_requests;
    if (counters_error == 0) counters = count;
    return counters_error;
  }
  int ModemLines(std::uint32_t& status) override {
    ++line_requests;
    if (lines_error == 0) status = lines;
    return lines_error;
  }

  LineCounters count;
  std::uint32_t lines = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
  int counters_error = 0;
  int lines_error = 0;
  int counter_requests = 0;
  int line_requests = 0;
};

using Found = std::vector<std::pair<LineFinding, bool>>;  // each request's finding, last

struct Query {
  const char* what;
  int at_ms;
  void (*change)(FakeLine&);
  // Expected: the requests of this query, what they found, the modem lines afterwards.
  int counter_requests;
  int line_requests;
  Found found;
  std::uint32_t status;
};

LineQuery::TimePoint At(int ms) {
  return LineQuery::TimePoint(std::chrono::hours(1) + std::chrono::milliseconds(ms));
}

void RunQueries(FakeLine& line, bool counters, const std::vector<Query>& queries) {
  std::mutex mutex;
  int now_ms = 0;
  LineQuery query(line, mutex, counters, true, [&] { return At(now_ms); });
  EXPECT_EQ(line.counter_requests, counters ? 1 : 0) << "once for a start";
  EXPECT_EQ(line.line_requests, 1);
  std::unique_lock lock(mutex);
  for (const Query& q : queries) {
    SCOPED_TRACE(q.what);
    q.change(line);
    const int counters_before = line.counter_requests;
    const int lines_before = line.line_requests;
    Found found;
    query.Query(lock, At(q.at_ms), [&](const LineFinding& f, bool last) {
      EXPECT_TRUE(lock.owns_lock()) << "what it found is taken with the mutex held";
      found.emplace_back(f, last);
    });
    EXPECT_EQ(line.counter_requests - counters_before, q.counter_requests);
    EXPECT_EQ(line.line_requests - lines_before, q.line_requests);
    EXPECT_EQ(found, q.found);
    EXPECT_EQ(query.ModemStatus(), q.status);
  }
  query.Stop(lock);
}

constexpr std::uint32_t kReady = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
constexpr std::uint32_t kNoCts = MS_DSR_ON | MS_RLSD_ON;

LineFinding Events(std::uint32_t events, std::uint32_t errors = 0) {
  return {events, errors, 0};
}
LineFinding Failed(int error) {
  return {0, 0, error};
}

}  // namespace

// A driver that counts: the modem lines are asked when the counters show a line change,
// and once a second all the same.
TEST(LineQuery, AsksTheModemLinesWhenTheCountersMovedOrOnceASecond) {
  FakeLine line;
  // clang-format off
  RunQueries(line, true, {
      // what, at ms, what changed, counter and line requests, found, modem status
      {"quiet", 75, [](FakeLine&) {}, 1, 0, {{{}, true}}, kReady},
      {"CTS went off", 150, [](FakeLine& l) { l.count.cts = 1; l.lines = kNoCts; }, 1, 1,
       {{Events(EV_CTS), false}, {Events(EV_CTS), true}}, kNoCts},
      {"a frame and a parity error", 225, [](FakeLine& l) { l.count.frame = l.count.parity = 1; },
       1, 0, {{Events(EV_ERR, CE_FRAME | CE_RXPARITY), true}}, kNoCts},
      {"a break", 300, [](FakeLine& l) { l.count.brk = 1; }, 1, 0,
       {{Events(EV_BREAK, CE_BREAK), true}}, kNoCts},
      {"overruns", 375, [](FakeLine& l) { l.count.overrun = l.count.buf_overrun = 1; }, 1, 0,
       {{Events(EV_ERR, CE_OVERRUN), true}}, kNoCts},
      {"a second has nearly passed", 1149, [](FakeLine&) {}, 1, 0, {{{}, true}}, kNoCts},
      {"a second has passed", 1150, [](FakeLine&) {}, 1, 1, {{{}, false}, {{}, true}}, kNoCts},
      {"the counters fail", 1225, [](FakeLine& l) { l.counters_error = EIO; }, 1, 0,
       {{Failed(EIO), true}}, kNoCts},
      {"DSR and RI changed, the lines fail", 1300,
       [](FakeLine& l) { l.counters_error = 0; l.count.dsr = l.count.rng = 1; l.lines_error = ENXIO; },
       1, 1, {{Events(EV_DSR | EV_RING), false}, {Failed(ENXIO), true}}, kNoCts},
      {"carrier changed twice, the lines answer", 1375,
       [](FakeLine& l) { l.count.dcd = 2; l.lines_error = 0; l.lines = MS_DSR_ON | MS_RING_ON; },
       1, 1, {{Events(EV_RLSD), false}, {Events(EV_RING | EV_RLSD), true}}, MS_DSR_ON | MS_RING_ON},
  });
  // clang-format on
}

// A driver without counters has its modem lines read at every query.
TEST(LineQuery, WithoutCountersAsksTheModemLinesEveryTime) {
  FakeLine line;
  line.counters_error = ENOTTY;
  RunQueries(line, false,
             {
                 {"quiet", 75, [](FakeLine&) {}, 0, 1, {{{}, false}, {{}, true}}, kReady},
                 {"CTS went off",
                  150,
                  [](FakeLine& l) { l.lines = kNoCts; },
                  0,
                  1,
                  {{{}, false}, {Events(EV_CTS), true}},
                  kNoCts},
             });
}
