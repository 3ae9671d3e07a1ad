// Every row of the receive and timer tables of both procedures, one table entry each: start
// state and setup, clusters in, what goes out and is raised (each entry tagged with the state
// the procedure was in at that moment, which pins the order of state change and sends), the
// next state, the queues, counters, flags and the answer timer.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/fakes/VirtualMainLoop.h"
#include "protocol/T3964RProzedur.h"
#include "tests/support/ProzedurTestSupport.h"

using prottest::H;
using prottest::Hex;

namespace {

// The stored frames of the telegrams "A", "B", "C" that the rows queue.
const char* const kFrames[] = {"41 10 03 52", "42 10 03 51", "43 10 03 50"};

// Fake line that records every byte run sent, every event, every error and each extra delay call
// in one space-separated trace. Each entry is prefixed with the procedure's state at that moment,
// as in "2:10". Clusters are handed out from pending in the order a row queued them.
class Aufzeichnung : public T3964RLeitung {
 public:
  // Must point at the procedure before any logged call, because State reads the status through it.
  T3964RProzedur* p = nullptr;
  // Chooses which of the two status fields State reports, matching the variant under test.
  bool plus = false;
  std::deque<ByteString> pending;
  std::string trace;
  // Messages passed with each error; Run checks them against kTexts.
  std::vector<ByteString> msgs;

  // Reads the status at call time, so each trace tag shows the state at the moment of the send or
  // event, not the state after the step.
  int State() const {
    return plus ? static_cast<int>(p->fP3964RPStatus) : static_cast<int>(p->fP3964RStatus);
  }
  // Builds entries as "state:what", separated by single spaces, so a row's expected trace is one
  // plain string.
  void Log(const std::string& what) {
    if (!trace.empty()) trace += ' ';
    trace += std::to_string(State()) + ":" + what;
  }

  void SendeRohdaten(const ByteString& Data) override { Log(Hex(Data)); }
  // Reports the size of the front cluster, or 0 when nothing is pending.
  std::uint32_t PendingClusterSize() override {
    return pending.empty() ? 0 : static_cast<std::uint32_t>(pending.front().size());
  }
  // Removes and returns the front cluster, so clusters come out in the order a row listed them.
  ByteString TakeCluster() override {
    ByteString c = pending.front();
    pending.pop_front();
    return c;
  }
  void DataRecieveEvent() override { Log("recv"); }
  void SuccessfulReadyEvent() override { Log("ready"); }
  // Logs Place as four hex digits and Code in decimal, so Place 0x3031 with Code 3 becomes
  // err3031/3. Every report here must carry Noise 0.
  void MeldeFehler(std::uint32_t Place, std::uint32_t Code, const ByteString& Msg,
                   std::uint8_t Noise) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "err%04X/%u", static_cast<unsigned>(Place),
                  static_cast<unsigned>(Code));
    Log(buf);
    msgs.push_back(Msg);
    EXPECT_EQ(Noise, 0);
  }
  // Logged so that rows can pin when the extra delay times are set relative to the sends around
  // them.
  void SetzeExtraDelayTime() override { Log("extra"); }
};

// One row. Fields left at their defaults expect "unchanged" (counters, flags, queue) or
// the natural timer outcome (running, except in Disconnect or where the row stops it).
struct Zeile {
  const char* name;
  // Start state as the integer of the status enum of the variant under test. The trace tags use
  // the same numbers.
  int state;
  std::vector<const char*> in;  // clusters in; none means a tick of the answer timer
  const char* trace;
  // Expected state after the single step.
  int next;
  int frames = 0;  // telegrams queued to send before the step
  // Start values of the time-out counter and of the failed-transmission counter.
  int timeouts = 0;
  int transmits = 0;
  // Start value of SuccessfullReadyEnabled, which arms the ready report.
  bool ready = false;
  // Start values of the block mode send request, send lock, receive lock and receive end flag. Run
  // requires the last two to come out unchanged.
  bool request = false, lock = false, rlock = false, rend = false;
  std::vector<const char*> queued = {};  // received telegrams after the step
  // Expected send queue length after the step, for example 1 when the head of two frames was
  // delivered.
  std::optional<int> framesAfter = {};
  std::optional<int> timeoutsAfter = {};
  std::optional<int> transmitsAfter = {};
  std::optional<bool> readyAfter = {};
  // Expected timer state. When unset, the timer is expected to run unless next is 0.
  std::optional<bool> timerAfter = {};
  std::optional<bool> requestAfter = {};
  std::optional<bool> lockAfter = {};
};

// Error texts keyed by "err" plus the four hex digits of Place, which are the seven characters Run
// cuts from the trace.
const std::map<std::string, ByteString> kTexts = {
    {"err3030", "Senden nicht erfolgreich !"},      {"err3031", "Keine Antwort auf Sendewunsch !"},
    {"err3040", "Senden nicht erfolgreich !"},      {"err3041", "Keine Antwort auf Sendewunsch !"},
    {"err3042", "Keine Antwort auf ToggleBlock !"}, {"err3043", "Keine Antwort im Blockmodus !"},
};

class T3964RTabelle : public ::testing::Test {
 protected:
  // Each row builds a fresh main loop, a 1000 ms timer, both queues, a line and a procedure, so
  // nothing carries over between rows. Run sets the start values directly on the fields, takes
  // exactly one step and compares every observable result with the row.
  void Run(const std::vector<Zeile>& rows, bool plus) {
    for (const Zeile& z : rows) {
      SCOPED_TRACE(z.name);
      platform::VirtualMainLoop loop;
      auto timer = loop.CreateTimer(platform::Milliseconds(1000));
      TProtokollListe toSend, toProzess;
      Aufzeichnung line;
      T3964RProzedur p(line, *timer, toSend, toProzess);
      line.p = &p;
      line.plus = plus;

      // The state is written straight into the field, so a row can start anywhere, including the
      // state that is held only inside a step.
      if (plus)
        p.fP3964RPStatus = static_cast<TP3964RPStatus>(z.state);
      else
        p.fP3964RStatus = static_cast<TP3964RStatus>(z.state);
      // Queues frames A, B and C in that order, so the head of the send queue is always A.
      for (int i = 0; i < z.frames; ++i) toSend.emplace_back(H(kFrames[i]));
      p.f3964RErrorTimeOutCounter = z.timeouts;
      p.f3964RErrorTransmitCounter = z.transmits;
      p.SuccessfullReadyEnabled = z.ready;
      p.fP3964RPBlockModeSendRequest = z.request;
      p.fP3964RPBlockModeSendLock = z.lock;
      p.fP3964RPBlockModeRecieveLock = z.rlock;
      p.fP3964RPBlockModeRecieveEnd = z.rend;
      // The timer runs in every start state but 0, so a row can show that the step stops it.
      if (z.state != 0) timer->Start();

      // A row with no clusters stands for one expiry of the answer timer. Any other row makes one
      // receive call.
      const bool tick = z.in.empty();
      // All clusters are queued before the single receive call, so the procedure finds them
      // pending together. The last row of each receive table shows that only the last cluster is
      // evaluated.
      for (const char* c : z.in) line.pending.push_back(H(c));
      if (tick)
        plus ? p.Zeitablauf3964RPlus() : p.Zeitablauf3964R();
      else
        plus ? p.Empfange3964RPlus() : p.Empfange3964R();

      EXPECT_EQ(line.trace, z.trace);
      // Together with the tags in the trace, the state read after the step shows whether the state
      // changed before or after each send.
      EXPECT_EQ(line.State(), z.next);
      std::vector<std::string> got, want;
      // Received telegrams are compared as hex strings, so a mismatch prints readable bytes.
      for (const auto& t : toProzess) got.push_back(Hex(t.GetDataAsString()));
      for (const char* t : z.queued) want.push_back(Hex(H(t)));
      EXPECT_EQ(got, want) << "received telegrams";
      EXPECT_EQ(static_cast<int>(toSend.size()), z.framesAfter.value_or(z.frames));
      // When frames were delivered, the new head must be the next unsent frame. With 2 frames and
      // framesAfter 1, the head is kFrames[1], B.
      if (!toSend.empty() && z.framesAfter && *z.framesAfter < z.frames) {
        EXPECT_EQ(toSend.front().GetDataAsString(), H(kFrames[z.frames - *z.framesAfter]))
            << "delivered frames leave from the head";
      }
      // Unset expectations mean the counter or flag must keep its start value.
      EXPECT_EQ(p.f3964RErrorTimeOutCounter, z.timeoutsAfter.value_or(z.timeouts));
      EXPECT_EQ(p.f3964RErrorTransmitCounter, z.transmitsAfter.value_or(z.transmits));
      EXPECT_EQ(p.SuccessfullReadyEnabled, z.readyAfter.value_or(z.ready));
      EXPECT_EQ(timer->Enabled(), z.timerAfter.value_or(z.next != 0)) << "answer timer";
      EXPECT_EQ(p.fP3964RPBlockModeSendRequest, z.requestAfter.value_or(z.request));
      EXPECT_EQ(p.fP3964RPBlockModeSendLock, z.lockAfter.value_or(z.lock));
      EXPECT_EQ(p.fP3964RPBlockModeRecieveLock, z.rlock) << "never changed by the procedure";
      EXPECT_EQ(p.fP3964RPBlockModeRecieveEnd, z.rend) << "never changed by the procedure";
      // Each reported error must carry the text for its place. The place is cut from the first err
      // in the trace, which fits because each row here reports at most one error.
      for (const ByteString& msg : line.msgs) {
        const auto at = line.trace.find("err");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(msg, kTexts.at(line.trace.substr(at, 7)));
      }
    }
  }
};

// States are tagged by number. The DLE that answers an STX in state 1 is tagged 2, the state held
// only inside a step, and the step ends in 3. A lone DLE in the data is tagged 3 for its NAK, yet
// DLE and recv still follow from 1 and nothing is queued. In state 4 a DLE sends the head frame
// and clears the time-out counter. In state 5 the final DLE removes the head and clears the
// failure counter, while a NAK counts one failure and is answered with NAK from 1.
TEST_F(T3964RTabelle, ReceiveTransitions3964R) {
  // clang-format off
  Run(
      {
          {.name = "0: clusters are ignored", .state = 0, .in = {"02"}, .trace = "", .next = 0},
          {.name = "1: STX answered with DLE", .state = 1, .in = {"02"}, .trace = "2:10", .next = 3},
          {.name = "1: a cluster ending in STX", .state = 1, .in = {"41 02"}, .trace = "2:10",
           .next = 3},
          {.name = "1: anything else", .state = 1, .in = {"41 10"}, .trace = "", .next = 1},
          {.name = "2: held only inside a step", .state = 2, .in = {"02"}, .trace = "", .next = 2},
          {.name = "3: telegram", .state = 3, .in = {"41 42 10 03 10"}, .trace = "1:10 1:recv",
           .next = 1, .queued = {"41 42"}},
          {.name = "3: doubled DLE", .state = 3, .in = {"41 10 10 42 10 03 10"},
           .trace = "1:10 1:recv", .next = 1, .queued = {"41 10 42"}},
          {.name = "3: single DLE in the data voids it", .state = 3,
           .in = {"41 10 42 10 03 00"}, .trace = "3:15 1:10 1:recv", .next = 1},
          {.name = "3: empty telegram", .state = 3, .in = {"10 03 13"}, .trace = "1:10 1:recv",
           .next = 1},
          {.name = "3: wrong BCC", .state = 3, .in = {"41 42 10 03 11"}, .trace = "1:15",
           .next = 1},
          {.name = "3: no DLE ETX before the BCC", .state = 3, .in = {"41 42 03 10 02"},
           .trace = "1:15", .next = 1},
          {.name = "3: too short for a block", .state = 3, .in = {"10 03"}, .trace = "1:15",
           .next = 1},
          {.name = "4: DLE, the head frame goes out", .state = 4, .in = {"10"},
           .trace = "4:41100352", .next = 5, .frames = 1, .timeouts = 2, .timeoutsAfter = 0},
          {.name = "4: STX conflict, we give way", .state = 4, .in = {"02"}, .trace = "6:10",
           .next = 6, .frames = 1},
          {.name = "4: NAK", .state = 4, .in = {"15"}, .trace = "", .next = 1, .frames = 1},
          {.name = "4: DLE with more behind it", .state = 4, .in = {"10 10"}, .trace = "",
           .next = 1, .frames = 1},
          {.name = "5: final DLE, next telegram", .state = 5, .in = {"10"}, .trace = "4:02",
           .next = 4, .frames = 2, .transmits = 3, .framesAfter = 1, .transmitsAfter = 0},
          {.name = "5: final DLE and the peer's STX", .state = 5, .in = {"10 02"},
           .trace = "3:10", .next = 3, .frames = 2, .transmits = 3, .framesAfter = 1,
           .transmitsAfter = 0},
          {.name = "5: final DLE, queue done", .state = 5, .in = {"10"}, .trace = "", .next = 1,
           .frames = 1, .transmits = 3, .framesAfter = 0, .transmitsAfter = 0},
          {.name = "5: final DLE with other bytes", .state = 5, .in = {"10 41"}, .trace = "",
           .next = 1, .frames = 2, .framesAfter = 1},
          {.name = "5: refused", .state = 5, .in = {"15"}, .trace = "1:15", .next = 1,
           .frames = 1, .transmits = 2, .transmitsAfter = 3},
          {.name = "6: the peer's telegram", .state = 6, .in = {"41 42 10 03 10"},
           .trace = "1:10 1:recv", .next = 1, .frames = 1, .queued = {"41 42"}},
          {.name = "6: empty telegram, no answer", .state = 6, .in = {"10 03 13"}, .trace = "",
           .next = 1, .frames = 1},
          {.name = "6: a lone DLE, our frame goes", .state = 6, .in = {"10"},
           .trace = "6:41100352", .next = 5, .frames = 1, .timeouts = 1, .timeoutsAfter = 0},
          {.name = "6: anything else", .state = 6, .in = {"41"}, .trace = "1:15", .next = 1,
           .frames = 1},
          {.name = "only the last of several clusters counts", .state = 5, .in = {"10", "02"},
           .trace = "1:15", .next = 1, .frames = 1, .transmitsAfter = 1},
      },
      false);
  // clang-format on
}

// In state 1 a queued frame starts with STX and arms the ready report while fewer than six
// transmissions failed (5 still starts). At 6 the 3030 error is reported and the report is
// disarmed instead. With nothing queued, an armed report is raised once. In state 4 the first two
// time-outs repeat the STX. The third takes the counter from 2 to 3, sends NAK, reports 3031/3 and
// stops the timer. States 2, 3, 5 and 6 answer a tick with NAK and go idle, and state 5 counts a
// failed transmission.
TEST_F(T3964RTabelle, TimerSteps3964R) {
  // clang-format off
  Run(
      {
          {.name = "0: the timer stops", .state = 0, .in = {}, .trace = "", .next = 0},
          {.name = "1: a queued telegram starts", .state = 1, .in = {}, .trace = "4:02",
           .next = 4, .frames = 1, .transmits = 5, .readyAfter = true},
          {.name = "1: six failures reported", .state = 1, .in = {}, .trace = "1:err3030/6",
           .next = 1, .frames = 1, .transmits = 6, .ready = true, .readyAfter = false},
          {.name = "1: queue empty after sending", .state = 1, .in = {}, .trace = "1:ready",
           .next = 1, .ready = true, .readyAfter = false},
          {.name = "1: idle", .state = 1, .in = {}, .trace = "", .next = 1},
          {.name = "2: NAK", .state = 2, .in = {}, .trace = "1:15", .next = 1},
          {.name = "3: no telegram came", .state = 3, .in = {}, .trace = "1:15", .next = 1},
          {.name = "4: STX again", .state = 4, .in = {}, .trace = "4:02", .next = 4, .frames = 1,
           .timeouts = 1, .timeoutsAfter = 2},
          {.name = "4: third time-out gives up", .state = 4, .in = {}, .trace = "4:15 4:err3031/3",
           .next = 1, .frames = 1, .timeouts = 2, .timeoutsAfter = 3, .timerAfter = false},
          {.name = "5: no final DLE", .state = 5, .in = {}, .trace = "1:15", .next = 1,
           .frames = 1, .transmits = 1, .transmitsAfter = 2},
          {.name = "6: no telegram came", .state = 6, .in = {}, .trace = "1:15", .next = 1,
           .frames = 1},
      },
      false);
  // clang-format on
}

// In state 3 a bare DLE ETX is the block mode request. The extra delays are set while still in 3,
// then DLE goes out from 4; under the receive lock the request gets NAK. In state 4 each good
// telegram, BCC or CRC form, gets DLE and stays in 4, but with the end flag set and a frame queued
// our STX replaces that DLE. In state 7 a grant sends the first frame in normal form and moves to
// 8. In state 8 a NAK repeats in block form until six failures. In state 9 the CRC form is
// refused, while a block request is granted despite the lock.
TEST_F(T3964RTabelle, ReceiveTransitions3964RPlus) {
  // clang-format off
  Run(
      {
          {.name = "0: ignored", .state = 0, .in = {"02"}, .trace = "", .next = 0},
          {.name = "2: held only inside a step", .state = 2, .in = {"02"}, .trace = "", .next = 2},
          {.name = "1: STX", .state = 1, .in = {"02"}, .trace = "2:10", .next = 3},
          {.name = "1: other", .state = 1, .in = {"41"}, .trace = "", .next = 1},
          {.name = "3: BCC form", .state = 3, .in = {"41 42 10 03 10"}, .trace = "1:10 1:recv",
           .next = 1, .queued = {"41 42"}},
          {.name = "3: CRC form", .state = 3, .in = {"41 42 10 03 A2 39 FA 01"},
           .trace = "1:10 1:recv", .next = 1, .queued = {"41 42"}},
          {.name = "3: empty telegram", .state = 3, .in = {"10 03 13"}, .trace = "1:10 1:recv",
           .next = 1},
          {.name = "3: void telegram", .state = 3, .in = {"41 10 42 10 03 00"},
           .trace = "3:15 1:10 1:recv", .next = 1},
          {.name = "3: block mode request", .state = 3, .in = {"10 03"}, .trace = "3:extra 4:10",
           .next = 4},
          {.name = "3: block mode request refused", .state = 3, .in = {"10 03"}, .trace = "1:15",
           .next = 1, .rlock = true},
          {.name = "3: bad block", .state = 3, .in = {"41 42 10 03 A2 39 FA 02"},
           .trace = "1:15", .next = 1},
          {.name = "4: BCC form", .state = 4, .in = {"41 10 03 52"}, .trace = "4:10 4:recv",
           .next = 4, .queued = {"41"}},
          {.name = "4: CRC form", .state = 4, .in = {"41 10 03 5D D2 7D 0E"},
           .trace = "4:10 4:recv", .next = 4, .queued = {"41"}},
          {.name = "4: end flag and something to send", .state = 4, .in = {"41 10 03 52"},
           .trace = "5:02 5:recv", .next = 5, .frames = 1, .rend = true, .queued = {"41"},
           .readyAfter = true},
          {.name = "4: end flag, nothing to send", .state = 4, .in = {"41 10 03 52"},
           .trace = "4:10 4:recv", .next = 4, .rend = true, .queued = {"41"}},
          {.name = "4: empty telegram", .state = 4, .in = {"10 03 13"}, .trace = "", .next = 4},
          {.name = "4: void telegram", .state = 4, .in = {"41 10 42 10 03 00"}, .trace = "4:15",
           .next = 4},
          {.name = "4: request again", .state = 4, .in = {"10 03"}, .trace = "4:10", .next = 4},
          {.name = "4: bad block", .state = 4, .in = {"41 10 03 53"}, .trace = "4:15", .next = 4},
          {.name = "5: DLE, block mode wanted", .state = 5, .in = {"10"}, .trace = "7:1003",
           .next = 7, .frames = 1, .request = true},
          {.name = "5: DLE, request under lock", .state = 5, .in = {"10"},
           .trace = "5:41100352", .next = 6, .frames = 1, .timeouts = 2, .request = true,
           .lock = true, .timeoutsAfter = 0},
          {.name = "5: DLE", .state = 5, .in = {"10"}, .trace = "5:41100352", .next = 6,
           .frames = 1, .timeouts = 1, .timeoutsAfter = 0},
          {.name = "5: STX conflict", .state = 5, .in = {"02"}, .trace = "9:10", .next = 9,
           .frames = 1},
          {.name = "5: NAK", .state = 5, .in = {"15"}, .trace = "", .next = 1, .frames = 1},
          {.name = "6: final DLE, next telegram", .state = 6, .in = {"10"}, .trace = "5:02",
           .next = 5, .frames = 2, .transmits = 2, .framesAfter = 1, .transmitsAfter = 0},
          {.name = "6: final DLE and STX", .state = 6, .in = {"10 02"}, .trace = "3:10",
           .next = 3, .frames = 1, .framesAfter = 0},
          {.name = "6: final DLE, done", .state = 6, .in = {"10"}, .trace = "", .next = 1,
           .frames = 1, .transmits = 1, .framesAfter = 0, .transmitsAfter = 0},
          {.name = "6: refused", .state = 6, .in = {"15"}, .trace = "1:15", .next = 1,
           .frames = 1, .transmitsAfter = 1},
          {.name = "7: granted, first telegram in normal form", .state = 7, .in = {"10"},
           .trace = "7:41100352 7:extra", .next = 8, .frames = 1, .timeouts = 2, .transmits = 2,
           .request = true, .timeoutsAfter = 0, .transmitsAfter = 0},
          {.name = "7: refused, block mode locked", .state = 7, .in = {"41 15"}, .trace = "",
           .next = 1, .frames = 1, .request = true, .requestAfter = false, .lockAfter = true},
          {.name = "7: other answer, handshake again", .state = 7, .in = {"41"}, .trace = "5:02",
           .next = 5, .frames = 1, .transmits = 1, .request = true, .transmitsAfter = 2},
          {.name = "8: DLE, next telegram in block form", .state = 8, .in = {"10"},
           .trace = "8:4210035F94C357", .next = 8, .frames = 2, .timeouts = 2, .transmits = 3,
           .framesAfter = 1, .timeoutsAfter = 0, .transmitsAfter = 0},
          {.name = "8: DLE for the last telegram ends block send", .state = 8, .in = {"10"},
           .trace = "", .next = 1, .frames = 1, .framesAfter = 0},
          {.name = "8: the peer's STX takes the line", .state = 8, .in = {"02"}, .trace = "3:10",
           .next = 3, .frames = 2, .timeouts = 1, .transmits = 1, .framesAfter = 1,
           .timeoutsAfter = 0, .transmitsAfter = 0},
          {.name = "8: NAK repeats in block form", .state = 8, .in = {"15"},
           .trace = "8:4110035DD27D0E", .next = 8, .frames = 1, .transmits = 5,
           .transmitsAfter = 6},
          {.name = "8: refused once too often", .state = 8, .in = {"15"}, .trace = "1:15",
           .next = 1, .frames = 1, .transmits = 6, .request = true, .requestAfter = false},
          {.name = "9: BCC telegram", .state = 9, .in = {"41 42 10 03 10"},
           .trace = "1:10 1:recv", .next = 1, .frames = 1, .queued = {"41 42"}},
          {.name = "9: empty telegram, no answer", .state = 9, .in = {"10 03 13"}, .trace = "",
           .next = 1, .frames = 1},
          {.name = "9: CRC form refused", .state = 9, .in = {"41 42 10 03 A2 39 FA 01"},
           .trace = "1:15", .next = 1, .frames = 1},
          {.name = "9: block mode request despite the lock", .state = 9, .in = {"10 03"},
           .trace = "9:extra 4:10", .next = 4, .frames = 1, .rlock = true},
          {.name = "9: lone DLE, our frame goes", .state = 9, .in = {"10"},
           .trace = "9:41100352", .next = 6, .frames = 1, .timeouts = 2, .timeoutsAfter = 0},
          {.name = "9: other", .state = 9, .in = {"15"}, .trace = "1:15", .next = 1, .frames = 1},
          {.name = "only the last of several clusters counts", .state = 1, .in = {"02", "41"},
           .trace = "", .next = 1},
      },
      true);
  // clang-format on
}

// State 1 behaves as in 3964R, but the failure report is 3040. A tick in state 4 ends block
// receive and, when a frame is queued, starts ours with STX in the same step. In states 5 and 7
// the first two time-outs send STX from 5 again. The third sends NAK, then reports 3041 or 3042
// still tagged with the old state. In state 8 a time-out repeats the frame in normal form. The
// third time-out reports 3043 already in state 1, then sends NAK and clears the request.
TEST_F(T3964RTabelle, TimerSteps3964RPlus) {
  // clang-format off
  Run(
      {
          {.name = "0: the timer stops", .state = 0, .in = {}, .trace = "", .next = 0},
          {.name = "1: a queued telegram starts", .state = 1, .in = {}, .trace = "5:02",
           .next = 5, .frames = 1, .readyAfter = true},
          {.name = "1: six failures reported", .state = 1, .in = {}, .trace = "1:err3040/6",
           .next = 1, .frames = 1, .transmits = 6, .ready = true, .readyAfter = false},
          {.name = "1: ready", .state = 1, .in = {}, .trace = "1:ready", .next = 1, .ready = true,
           .readyAfter = false},
          {.name = "4: a tick ends block receive and starts ours", .state = 4, .in = {},
           .trace = "5:02", .next = 5, .frames = 1, .readyAfter = true},
          {.name = "4: a tick ends block receive", .state = 4, .in = {}, .trace = "", .next = 1},
          {.name = "2: NAK", .state = 2, .in = {}, .trace = "1:15", .next = 1},
          {.name = "3: NAK", .state = 3, .in = {}, .trace = "1:15", .next = 1},
          {.name = "9: NAK", .state = 9, .in = {}, .trace = "1:15", .next = 1, .frames = 1},
          {.name = "5: STX again", .state = 5, .in = {}, .trace = "5:02", .next = 5, .frames = 1,
           .timeouts = 1, .timeoutsAfter = 2},
          {.name = "5: gives up", .state = 5, .in = {}, .trace = "5:15 5:err3041/3", .next = 1,
           .frames = 1, .timeouts = 2, .timeoutsAfter = 3, .timerAfter = false},
          {.name = "6: no final DLE", .state = 6, .in = {}, .trace = "1:15", .next = 1,
           .frames = 1, .transmitsAfter = 1},
          {.name = "7: handshake again", .state = 7, .in = {}, .trace = "5:02", .next = 5,
           .frames = 1, .request = true, .timeoutsAfter = 1},
          {.name = "7: gives up", .state = 7, .in = {}, .trace = "7:15 7:err3042/3", .next = 1,
           .frames = 1, .timeouts = 2, .request = true, .timeoutsAfter = 3, .timerAfter = false},
          {.name = "8: repeat in normal form", .state = 8, .in = {}, .trace = "8:41100352",
           .next = 8, .frames = 1, .timeoutsAfter = 1},
          {.name = "8: gives up", .state = 8, .in = {}, .trace = "1:err3043/3 1:15", .next = 1,
           .frames = 1, .timeouts = 2, .request = true, .timeoutsAfter = 3, .timerAfter = false,
           .requestAfter = false},
      },
      true);
  // clang-format on
}

// The flags as the application writes them.
TEST(T3964RPlusFlags, WritesFollowLockAndState) {
  platform::VirtualMainLoop loop;
  auto timer = loop.CreateTimer(platform::Milliseconds(1000));
  TProtokollListe a, b;
  Aufzeichnung line;
  T3964RProzedur p(line, *timer, a, b);

  // Setting the send lock clears a standing request, and while the lock is set a new request is
  // refused.
  p.SetP3964RPBlockModeSendRequest(true);
  EXPECT_TRUE(p.fP3964RPBlockModeSendRequest);
  p.SetP3964RPBlockModeSendLock(true);
  EXPECT_FALSE(p.fP3964RPBlockModeSendRequest) << "the lock clears the request";
  p.SetP3964RPBlockModeSendRequest(true);
  EXPECT_FALSE(p.fP3964RPBlockModeSendRequest) << "no request under the lock";
  p.SetP3964RPBlockModeSendLock(false);
  p.SetP3964RPBlockModeSendRequest(true);
  EXPECT_TRUE(p.fP3964RPBlockModeSendRequest);

  // The receive end flag is stored only while the status is block receive. Elsewhere, writing true
  // leaves it false.
  p.fP3964RPStatus = TP3964RPStatus::p3964rpstConnect;
  p.SetP3964RPBlockModeRecieveEnd(true);
  EXPECT_FALSE(p.fP3964RPBlockModeRecieveEnd) << "only stored during a block receive";
  p.fP3964RPStatus = TP3964RPStatus::p3964rpstBlockModeRecieve;
  p.SetP3964RPBlockModeRecieveEnd(true);
  EXPECT_TRUE(p.fP3964RPBlockModeRecieveEnd);
  p.SetP3964RPBlockModeRecieveEnd(false);
  EXPECT_FALSE(p.fP3964RPBlockModeRecieveEnd);

  // Setting the receive lock during a block receive also sets the end flag, so the running block
  // receive is ended.
  p.SetP3964RPBlockModeRecieveLock(true);
  EXPECT_TRUE(p.fP3964RPBlockModeRecieveLock);
  EXPECT_TRUE(p.fP3964RPBlockModeRecieveEnd) << "the lock ends a running block receive";
  // Outside block receive, after the lock is cleared and set again, the end flag that was on at
  // the previous check is off.
  p.fP3964RPStatus = TP3964RPStatus::p3964rpstConnect;
  p.SetP3964RPBlockModeRecieveLock(false);
  p.SetP3964RPBlockModeRecieveLock(true);
  EXPECT_FALSE(p.fP3964RPBlockModeRecieveEnd) << "outside block receive the end flag stays off";
}

// Stored frames are the data with each DLE doubled, then DLE ETX and a BCC that XORs all those
// bytes. Empty data gives 10 03 with 0x10^0x03 = 0x13. The data 10 10 doubles to four DLEs that
// cancel out in the XOR, which again leaves 0x13.
TEST(T3964RTelegramm, StoredFrames) {
  EXPECT_EQ(Hex(T3964RProzedur::BaueTelegramm(H("01 10"))), "011010100312");
  EXPECT_EQ(Hex(T3964RProzedur::BaueTelegramm("")), "100313");
  EXPECT_EQ(Hex(T3964RProzedur::BaueTelegramm(H("10 10"))), "10101010100313");
  EXPECT_EQ(Hex(T3964RProzedur::BaueTelegramm(H("41"))), "41100352");
}

}  // namespace
