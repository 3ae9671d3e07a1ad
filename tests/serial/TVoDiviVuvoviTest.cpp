// The worker thread on the fake port, one pass at a time, with the virtual clock: the
// cluster rule, the write checks, event dispatch, status polls, reads and the closing
// handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "platform/System.h"
#include "tests/support/FakePortFixture.h"

using namespace platform::comm;
using platform::FakeCommPort;
using serial_test::FakePortFixture;
using Strings = std::vector<std::string>;
using Places = std::vector<std::uint32_t>;

namespace {

// Drives the component's worker thread against a fake port and a virtual clock. It covers how
// received bytes become clusters, how outstanding reads and writes end, how events and status
// changes are dispatched, and how closing and destruction meet a worker that may be inside a
// handler. MakeCluster sets ReadRequest, injects bytes and settles, so the bytes queue as one
// cluster without waiting for the time rule. Tests then read clusters through the ReadNextCluster
// family or inspect the reports and recorded events.
class Worker : public FakePortFixture {
 protected:
  // Queues one cluster of `bytes` at once through a read request.
  void MakeCluster(FakeCommPort& port, const std::string& bytes) {
    // A read request makes the next poll read whatever is waiting, and the worker clears the
    // request once it has read data.
    com->SetReadRequest(true);
    port.InjectRx(bytes);
    Settle(port);
  }
};

}  // namespace

// --- The cluster rule -------------------------------------------------------------------

TEST_F(Worker, TenBytesBecomeOneClusterOnceTheirTimeHasPassed) {
  auto port = Open();
  RecordEvents();
  // Ten bytes are below ClusterSize, so they are counted and announced but stay in the driver's
  // queue until their time is up.
  port->InjectRx("0123456789");
  Settle(*port);
  EXPECT_EQ(events, (Strings{"ComStat", "RxChar", "ComEvent"}));
  EXPECT_EQ(com->ComStateInQueue(), 10u);
  EXPECT_EQ(port->WaitTimeouts().back(), 75u) << "waits stay bounded";

  // 10 x 1100 us + 250 ms = 261 ms after the queue was last found empty.
  Advance(200);
  // At 200 ms of a 261 ms deadline, the wait is the remainder plus one: 261 - 200 + 1 = 62. The
  // cut needs strictly more than the deadline.
  Pass(*port);
  EXPECT_EQ(port->WaitTimeouts().back(), 62u) << "the wait ends when the block is due";
  Advance(61);
  Pass(*port);
  EXPECT_EQ(com->NextClusterSize(), 0u) << "261 ms is not more than 261 ms";
  EXPECT_EQ(port->WaitTimeouts().back(), 1u);
  Advance(1);
  Pass(*port);
  // At 262 ms the deadline is passed, so all ten bytes are read as one cluster and RxCluster is
  // raised.
  EXPECT_EQ(com->NextClusterSize(), 10u);
  EXPECT_EQ(com->ReadNextClusterAsString(), "0123456789");
  EXPECT_EQ(events.back(), "RxCluster");
  EXPECT_EQ(port->InputQueued(), 0u);
}

// Regression: bytes already waiting at the first poll were cut at once, as if they had
// waited since the clock began.
TEST_F(Worker, BytesWaitingAtTheOpeningCountTheirTimeFromTheOpening) {
  auto port = ports.Add(platform::DevicePath("COM2"));
  port->InjectRx("early");
  com->SetActive(true);
  Settle(*port);
  // Time is counted from the opening, not from clock zero. At 255 ms the 255.5 ms deadline has not
  // passed; at 256 ms it has.
  EXPECT_EQ(com->NextClusterSize(), 0u);
  Advance(255);  // 5 x 1100 us + 250 ms = 255.5 ms
  Pass(*port);
  EXPECT_EQ(com->NextClusterSize(), 0u);
  Advance(1);
  Pass(*port);
  EXPECT_EQ(com->ReadNextClusterAsString(), "early");
}

TEST_F(Worker, ClusterSizeCutsAtOnceAndTakesEverythingWaiting) {
  auto port = Open();
  com->SetClusterSize(3072);
  // 3071 is one short of the size, so the time rule still holds. The next 1929 bytes make 5000
  // waiting, past 3072, and the cut takes all 5000 rather than 3072.
  port->InjectRx(std::string(3071, 'a'));
  Settle(*port);
  EXPECT_EQ(com->NextClusterSize(), 0u) << "below the threshold the rule waits";
  port->InjectRx(std::string(1929, 'b'));
  Settle(*port);
  ASSERT_EQ(com->NextClusterSize(), 5000u);
  std::uint32_t size = 0;
  std::uint32_t error = 0;
  EXPECT_EQ(com->ReadNextCluster(size, error), std::string(3071, 'a') + std::string(1929, 'b'));
  EXPECT_EQ(error, 0u);
}

TEST_F(Worker, ReadRequestReadsWhatIsWaitingAtTheNextPoll) {
  auto port = Open();
  com->SetReadRequest(true);
  Pass(*port);
  EXPECT_TRUE(com->ReadRequest()) << "stays set while nothing is waiting";
  port->InjectRx("A");
  Settle(*port);
  EXPECT_FALSE(com->ReadRequest());
  EXPECT_EQ(com->ReadNextClusterAsString(), "A");
}

TEST_F(Worker, LineErrorCutsAtOnceAndMarksTheCluster) {
  auto port = Open();
  // A line error found with the bytes cuts without waiting, and its flags are attached to that
  // cluster only.
  port->InjectLineErrors(CE_FRAME);
  port->InjectRx("AB");
  Settle(*port);
  ASSERT_EQ(com->NextClusterSize(), 2u) << "no waiting after a receive error";
  EXPECT_EQ(com->NextClusterCCError(), CE_FRAME);
  com->ReadNextClusterAsString();
  // The next block is clean again.
  MakeCluster(*port, "C");
  EXPECT_EQ(com->NextClusterCCError(), 0u);
}

TEST_F(Worker, ClustersQueueInArrivalOrderForEveryReadForm) {
  auto port = Open();
  MakeCluster(*port, "one");
  // The embedded NUL shows that the raw form keeps all three bytes.
  MakeCluster(*port, std::string("t\0o", 3));
  MakeCluster(*port, "three");
  EXPECT_EQ(com->NextClusterSize(), 3u);
  // The hex form gives two uppercase digits per byte, so "one" becomes 6F 6E 65.
  EXPECT_EQ(com->ReadNextClusterAsHexString(), "6F6E65");
  std::uint32_t size = 0;
  // error starts at 1 to show that the call overwrites it with the cluster's flags, which are 0
  // here.
  std::uint32_t error = 1;
  EXPECT_EQ(com->ReadNextCluster(size, error), std::string("t\0o", 3));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(error, 0u);
  // The null buffer takes nothing, so "three" stays queued for the next call.
  EXPECT_EQ(com->ReadNextClusterAsPChar(nullptr), nullptr) << "a null buffer takes nothing";
  // Six bytes hold "three" and its terminator. The call fills the buffer and returns it.
  char text[6] = "xxxxx";
  EXPECT_EQ(com->ReadNextClusterAsPChar(text), text);
  EXPECT_STREQ(text, "three");

  EXPECT_EQ(com->NextClusterSize(), 0u);
  // On an empty queue the getter and the out-parameter both give 0xFFFFFFFF. This tells "no
  // cluster" apart from a clean cluster, whose error is 0.
  EXPECT_EQ(com->NextClusterCCError(), 0xFFFFFFFFu);
  EXPECT_EQ(com->ReadNextCluster(size, error), "");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(error, 0xFFFFFFFFu);
  EXPECT_EQ(com->ReadNextClusterAsString(), "");
  EXPECT_EQ(com->ReadNextClusterAsHexString(), "");
  EXPECT_EQ(com->ReadNextClusterAsPChar(text), nullptr);
}

TEST_F(Worker, ClustersStayQueuedAfterClosing) {
  auto port = Open();
  MakeCluster(*port, "kept");
  // Closing leaves queued clusters readable.
  com->SetActive(false);
  EXPECT_EQ(com->ReadNextClusterAsString(), "kept");
}

// --- Reads that stay outstanding --------------------------------------------------------

TEST_F(Worker, OutstandingReadEndsInACluster) {
  auto port = Open();
  // With reads pending, the worker starts the read and then waits on both the read and the status
  // slots until the read completes.
  port->SetReadsPending(true);
  MakeCluster(*port, "abc");
  EXPECT_EQ(com->NextClusterSize(), 0u) << "the read is outstanding";
  EXPECT_EQ(port->Calls().back(), "WaitForSlots(Read,Status)");
  port->CompleteRead();
  Settle(*port);
  EXPECT_EQ(com->ReadNextClusterAsString(), "abc");
}

TEST_F(Worker, EmptyReadGivesAnEmptyClusterWithTheLineErrors) {
  auto port = Open();
  port->SetReadsPending(true);
  port->InjectLineErrors(CE_FRAME);
  port->InjectRx("z");
  Settle(*port);
  // The purge makes the read end with zero bytes. An empty cluster is still queued, so the frame
  // error is not lost.
  port->PurgeComm(PURGE_RXCLEAR);  // the byte is gone before the read completes
  port->CompleteRead();
  Settle(*port);
  EXPECT_EQ(com->NextClusterSize(), 0u);
  EXPECT_EQ(com->NextClusterCCError(), CE_FRAME);
  std::uint32_t size = 1;
  std::uint32_t error = 0;
  EXPECT_EQ(com->ReadNextCluster(size, error), "");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(error, CE_FRAME);
  EXPECT_EQ(com->NextClusterCCError(), 0xFFFFFFFFu) << "the empty cluster is gone";
}

TEST_F(Worker, FailedReadsAreReportedAndTheirDataDropped) {
  auto port = Open();
  port->SetReadsPending(true);
  MakeCluster(*port, "abc");
  reports.clear();
  // Purging the receive side aborts the outstanding read. It is reported at 0x41 with the aborted
  // code, and no cluster is queued.
  com->ClearRxDQueue();  // aborts the outstanding read
  Settle(*port);
  ASSERT_EQ(Reported(), (Places{0x41}));
  EXPECT_EQ(reports[0].code, platform::kErrorOperationAborted);
  EXPECT_EQ(reports[0].msg, "Fehler: Lesen abgebrochen");

  MakeCluster(*port, "def");
  // Completing with error 31 reports at 0x42 with noise 1, and "def" is dropped.
  port->CompleteRead(31);
  Settle(*port);
  ASSERT_EQ(Reported(), (Places{0x41, 0x42}));
  EXPECT_EQ(reports[1].noise, 1);
  EXPECT_EQ(reports[1].code, 31u);
  EXPECT_EQ(com->NextClusterSize(), 0u);
  com->SetReadRequest(false);
  com->ClearRxDQueue();  // ends the read the request started again
  Settle(*port);
}

TEST_F(Worker, ReadThatFailsToStartIsReported) {
  auto port = Open();
  // ReadFile fails to start: this is reported at 0x211, the request is cleared, and the byte stays
  // at the driver.
  port->Fail("ReadFile", 61);
  MakeCluster(*port, "x");
  EXPECT_EQ(Reported(), (Places{0x1136, 0x211}));
  EXPECT_FALSE(com->ReadRequest());
  EXPECT_EQ(port->InputQueued(), 1u) << "the data stay in the driver's queue";
}

// --- Events and status ------------------------------------------------------------------

TEST_F(Worker, OneEventMaskIsDispatchedInTableOrderThenComEvent) {
  auto port = Open();
  RecordEvents();
  // These four handlers replace the ones RecordEvents set, so CTS, DSR, Ring and RLSD are missing
  // from events. The handlers record the line state seen inside each handler instead.
  std::vector<bool> states;
  com->OnCTSEvent = [&](TObject*) { states.push_back(com->CTSState()); };
  com->OnDSREvent = [&](TObject*) { states.push_back(com->DSRState()); };
  com->OnRingEvent = [&](TObject*) { states.push_back(com->RingState()); };
  com->OnRLSDEvent = [&](TObject*) { states.push_back(com->RLSDState()); };
  port->SetModemStatus(MS_CTS_ON | MS_RING_ON);
  port->InjectEvents(EV_ALL);
  Settle(*port);
  EXPECT_EQ(events,
            (Strings{"Break", "LineError", "RxChar", "RxEventChar", "TxQueueEmpty", "ComEvent"}));
  EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}))
      << "CTS, DSR, ring, RLSD: each line state is set before its event";
  EXPECT_EQ(com->CommEvent(), EV_ALL);
  EXPECT_EQ(com->ModemState(), MS_CTS_ON | MS_RING_ON);
}

TEST_F(Worker, CtsAndRxCharRaiseCtsThenRxCharThenComEvent) {
  auto port = Open();
  RecordEvents();
  port->SetModemStatus(MS_CTS_ON);
  port->InjectEvents(EV_CTS | EV_RXCHAR);
  Settle(*port);
  EXPECT_EQ(events, (Strings{"CTS", "RxChar", "ComEvent"}));
  EXPECT_TRUE(com->CTSState());
  EXPECT_FALSE(com->DSRState()) << "only lines with an event are updated";
}

TEST_F(Worker, ComStatOnlyWhenTheStatusChanges) {
  auto port = Open();
  RecordEvents();
  // Two passes with nothing changed raise no ComStat. A change in hold flags raises one, an
  // unchanged repeat raises none, and a new output-queue count raises another.
  Pass(*port);
  Pass(*port);
  EXPECT_TRUE(events.empty()) << "a silent port raises nothing";
  port->SetHoldFlags(fCtsHold);
  Pass(*port);
  EXPECT_EQ(events, (Strings{"ComStat"}));
  EXPECT_TRUE(com->ComStateFlags().Contains(TComStateFlag::fCtlHold));
  Pass(*port);
  EXPECT_EQ(events.size(), 1u);
  port->SetOutQueue(7);
  Pass(*port);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(com->ComStateOutQueue(), 7u);
}

TEST_F(Worker, StatusPollFailuresAreReportedEveryPoll) {
  auto port = Open();
  reports.clear();
  port->Fail("GetCommModemStatus", 71, 2);
  port->Fail("ClearCommError", 72);
  Pass(*port);
  // GetCommModemStatus is armed to fail twice and ClearCommError once. One Pass polls after the
  // wait and again at the next pass, giving 0x51, 0x52, 0x51.
  EXPECT_EQ(Reported(), (Places{0x51, 0x52, 0x51})) << "after the wait, then in the next pass";
  EXPECT_EQ(reports[1].code, 72u);
  EXPECT_EQ(reports[1].msg, "Fehler: ClearCommError");
  EXPECT_EQ(reports[0].msg, "Fehler: holen des Modemstatus");
}

// Guards against a device that has gone (EIO at every poll) being reported at every poll,
// which also held up the closing for its whole bound, with a warning.
TEST_F(Worker, AVanishedDeviceIsReportedOnceAndClosesPromptly) {
  auto port = Open();
  reports.clear();
  // EIO at every poll is reported only once for this port: four passes give a single 0x52.
  port->Fail("ClearCommError", EIO, -1);
  for (int i = 0; i < 4; ++i) Pass(*port);
  EXPECT_EQ(Reported(), (Places{0x52}));
  const auto start = std::chrono::steady_clock::now();
  com->SetActive(false);
  // The failing polls must not hold up closing: it ends within 1400 ms and adds only 0x1131.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(Reported(), (Places{0x52, 0x1131}));
  auto again = ports.Add(platform::DevicePath("COM2"));
  com->SetActive(true);
  ASSERT_TRUE(com->Active()) << "the port opens again";
  Settle(*again);
  // A single EIO on the fresh port is reported again, so the once-only rule applies per opened
  // port.
  again->Fail("ClearCommError", EIO, 1);
  Pass(*again);
  EXPECT_EQ(Reported(), (Places{0x52, 0x1131, 0x1136, 0x52})) << "a new port reports anew";
}

TEST_F(Worker, EventWaitThatCannotStartIsReportedAndRetriedWithoutSpinning) {
  auto port = ports.Add(platform::DevicePath("COM2"));
  // WaitCommEvent fails once after the opening and is reported at 0x31. The pass then pauses with
  // an empty slot set instead of looping, and the next pass waits on the status slot without a
  // further report.
  port->Fail("WaitCommEvent", 81);
  com->SetActive(true);
  Settle(*port);
  EXPECT_EQ(Reported(), (Places{0x1136, 0x31}));
  EXPECT_EQ(port->Calls().back(), "WaitForSlots()") << "a bounded pause instead";
  Pass(*port);
  EXPECT_EQ(port->Calls().back(), "WaitForSlots(Status)");
  EXPECT_EQ(Reported().size(), 2u);
}

TEST_F(Worker, FailedWaitsForgetTheirOperations) {
  auto port = Open();
  reports.clear();
  // Counted from here: a first pass that overlaps the opening may start an extra one.
  const int event_waits = port->CountCalls("WaitCommEvent");
  // kWaitFailed as the wait result abandons the status operation, reports at 0x63 and starts the
  // event wait again.
  Pass(*port, platform::kWaitFailed);
  ASSERT_EQ(Reported(), (Places{0x63}));
  EXPECT_EQ(reports[0].code, platform::kWaitFailed);
  EXPECT_EQ(port->CountCalls("ResetOverlapped(Status)"), 1) << "abandoned at the port too";
  EXPECT_EQ(port->CountCalls("WaitCommEvent"), event_waits + 1) << "the event wait is started anew";

  port->SetReadsPending(true);
  MakeCluster(*port, "x");
  // With a read outstanding, the failed wait also abandons the read, and this is reported at 0x61.
  Pass(*port, platform::kWaitFailed);
  EXPECT_EQ(Reported(), (Places{0x63, 0x61}));
  EXPECT_EQ(port->CountCalls("ResetOverlapped(Read)"), 1);
  com->SetReadRequest(false);
  com->ClearRxDQueue();  // ends the read the request started again
  Settle(*port);
}

// --- The outstanding write --------------------------------------------------------------

TEST_F(Worker, PendingWriteIsGivenUpAfterItsTime) {
  auto port = Open();
  RecordEvents();
  port->SetWritesPending(true);
  com->SendString(std::string(20, 'w'));
  EXPECT_TRUE(com->SendInProgress());
  EXPECT_TRUE(events.empty());
  reports.clear();
  // 10 bytes went out: 10 x 1100 us + 250 ms.
  port->SetWriteProgress(platform::kErrorIoPending, 10);
  Advance(261);
  Pass(*port);
  EXPECT_TRUE(com->SendInProgress());
  Advance(1);
  Pass(*port);
  EXPECT_FALSE(com->SendInProgress());
  // Giving up reports 0x12 with the pending code and resets the write's overlapped state. It still
  // raises WriteDone, with the 10 bytes counted.
  ASSERT_EQ(Reported(), (Places{0x12}));
  EXPECT_EQ(reports[0].code, platform::kErrorIoPending);
  EXPECT_EQ(reports[0].msg, "Fehler: Schreiben Timeout");
  EXPECT_EQ(events, (Strings{"WriteDone"}));
  EXPECT_EQ(com->WrittenBytes(), 10u);
  EXPECT_EQ(port->CountCalls("ResetOverlapped(Write)"), 1);
}

TEST_F(Worker, RunningWriteIsWaitedFor) {
  auto port = Open();
  RecordEvents();
  port->SetWritesPending(true);
  com->SendString("abc");
  // Without a progress carrying kErrorIoPending, even 10 s on the clock does not give the write
  // up.
  Advance(10000);
  Pass(*port);
  EXPECT_TRUE(com->SendInProgress()) << "a running write has no time limit of its own";
  // Progress 0 with all 3 bytes completes the write: WriteDone is raised and nothing is reported.
  port->SetWriteProgress(0, 3);
  Pass(*port);
  EXPECT_EQ(events, (Strings{"WriteDone"}));
  EXPECT_EQ(com->WrittenBytes(), 3u);
  EXPECT_EQ(Reported(), (Places{0x1136}));
}

TEST_F(Worker, ShortWriteIsReportedBeforeWriteDone) {
  auto port = Open();
  RecordEvents();
  // The report handler writes into the same list as the events, so the order of the report and
  // WriteDone can be compared.
  com->OnProcessError = [&](TObject*, std::uint32_t place, std::uint32_t, const ByteString&,
                            std::uint8_t) { events.push_back("Report " + std::to_string(place)); };
  port->SetWritesPending(true);
  com->SendString(std::string(64, 'x'));
  port->SetWriteProgress(0, 40);
  Pass(*port);
  // Only 40 of 64 bytes went out, so place 17 (0x11) is reported before WriteDone, and
  // WrittenBytes holds 40.
  EXPECT_EQ(events, (Strings{"Report 17", "WriteDone"}));
  EXPECT_EQ(com->WrittenBytes(), 40u);
}

TEST_F(Worker, AbortedWriteEndsWithReportAndWriteDone) {
  auto port = Open();
  RecordEvents();
  port->SetWritesPending(true);
  com->SendString("abc");
  reports.clear();
  // Purging the transmit side aborts the pending write. The pass reports 0x25E6 with the aborted
  // code and still raises WriteDone.
  com->ClearTxDQueue();
  Pass(*port);
  ASSERT_EQ(Reported(), (Places{0x25E6}));
  EXPECT_EQ(reports[0].code, platform::kErrorOperationAborted);
  EXPECT_EQ(reports[0].msg, "Error getting Overlapped Result");
  EXPECT_EQ(events, (Strings{"WriteDone"}));
  EXPECT_FALSE(com->SendInProgress());
  // The next write goes through.
  port->SetWritesPending(false);
  // With writes no longer pending, the next send completes at once and raises a second WriteDone.
  com->SendString("d");
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(Worker, WriteDoneHandlerMaySendTheNextBlock) {
  auto port = Open();
  port->SetWritesPending(true);
  std::vector<std::string> blocks = {"2", "3"};
  // Each WriteDone starts the next block from inside the handler. The pass must neither take that
  // new write for done nor reset it.
  com->OnWriteDone = [&](TObject*) {
    if (!blocks.empty()) {
      com->SendString(blocks.front());
      blocks.erase(blocks.begin());
    }
  };
  com->SendString("1");
  port->SetWriteProgress(0, 1);
  Pass(*port);
  port->SetWriteProgress(0, 1);
  Pass(*port);
  // Two passes complete "1" and "2" while "3" is still pending, and the last pass completes it.
  EXPECT_EQ(port->Written(), "123");
  EXPECT_TRUE(com->SendInProgress());
  EXPECT_EQ(Reported(), (Places{0x1136})) << "no write was refused or reset by mistake";
  port->SetWriteProgress(0, 1);
  Pass(*port);
}

// A handler that moves to another port and sends at once: the pass goes on with the new
// port, so the new write is neither taken for done nor reset.
TEST_F(Worker, HandlerThatReopensAndSendsKeepsItsWriteOnTheNewPort) {
  auto port = Open();
  auto next = ports.Add(platform::DevicePath("COM3"));
  next->SetWritesPending(true);
  RecordEvents();
  // More bytes while the pass hands over its news: the next pass's first poll sees them.
  com->OnRxCharEvent = [&](TObject*) {
    if (port->InputQueued() == 1) port->InjectRx("y");
  };
  // Once two bytes are queued on COM2, the handler moves to COM3 and sends there, where writes
  // stay pending.
  com->OnComStat = [&](TObject*) {
    if (com->ComPort() == "COM3" || com->ComStateInQueue() < 2) return;
    com->SetComPort("COM3");
    com->SendString("abc");
  };
  reports.clear();
  port->InjectRx("x");
  // Settling on the new port closes the old one, and the send on COM3 stays outstanding.
  Settle(*next);
  EXPECT_TRUE(port->Closed());
  EXPECT_TRUE(com->SendInProgress()) << "the write on the new port is still running";
  EXPECT_EQ(std::count(events.begin(), events.end(), "WriteDone"), 0);
  next->SetWriteProgress(0, 3);
  Pass(*next);
  EXPECT_EQ(std::count(events.begin(), events.end(), "WriteDone"), 1);
  EXPECT_EQ(com->WrittenBytes(), 3u);
  EXPECT_EQ(next->Written(), "abc");
  for (const auto place : Reported()) EXPECT_NE(place, 0x11u) << "no short write was seen";
}

// --- Closing and destruction ------------------------------------------------------------

// Guards against the closing wait inside the worker's own hand-over: the worker cannot go
// idle before the handler returns, so waiting froze the program for 1.5 s and warned.
TEST_F(Worker, ClosingInsideOwnHandOverNeitherWaitsNorWarnsAndStaysSilentAfterwards) {
  auto port = Open();
  reports.clear();
  // The handler closes the port while the worker is inside its own cluster hand-over, and closing
  // must return within 1400 ms.
  com->OnRxClusterEvent = [&](TObject*) {
    const auto start = std::chrono::steady_clock::now();
    com->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400))
        << "closing did not wait for a worker that waits for it";
  };
  MakeCluster(*port, "final answer");
  // The worker is served until it stops running. Then 1000 ms more shows that nothing is reported
  // afterwards.
  ASSERT_TRUE(loop.ServeUntil([&] { return !com->IsWorkThreadRunning(); }, kLimit));
  Advance(1000);
  EXPECT_EQ(Reported(), (Places{0x1131}));
  // The handed-over cluster stays readable after closing.
  EXPECT_EQ(com->ReadNextClusterAsString(), "final answer");
  EXPECT_TRUE(port->Closed());
}

TEST_F(Worker, NewsNobodyListensToDoesNotHoldUpClosing) {
  auto port = Open();
  reports.clear();
  port->SetHoldFlags(fCtsHold);  // seen by the poll after closing ended the event wait
  com->SetActive(false);
  EXPECT_EQ(Reported(), (Places{0x1131})) << "no wait for a hand-over without a handler";
  EXPECT_TRUE(com->ComStateFlags().Contains(TComStateFlag::fCtlHold)) << "the state is kept";
}

TEST_F(Worker, DestructionDropsDataAndEventsOfTheLastMoments) {
  auto port = Open();
  RecordEvents();
  port->SetWritesPending(true);
  // With the extra time at 0 and 0 bytes written, the write deadline is 0 x 1100 us + 0 = 0 ms, so
  // 1 ms makes the write overdue.
  com->SetWTOExtraDelayTime(0);
  com->SendString("unfinished");
  port->SetWriteProgress(platform::kErrorIoPending, 0);
  Advance(1);  // the write is overdue: the worker gives it up as soon as it looks
  port->InjectEvents(EV_CTS);
  port->InjectRx("late");
  // Destruction must drop the overdue write, the CTS event and "late" without any event or report,
  // so only the opening's 0x1136 remains.
  com.reset();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(reports.size() == 1 && reports[0].place == 0x1136);
}
