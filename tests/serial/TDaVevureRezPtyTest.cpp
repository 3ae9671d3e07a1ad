// The serial component on real pseudo-terminals, with the standard main loop: the test
// plays the device on the master side. Wall-clock limits here are generous upper bounds.
#include <asm/termbits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/StdMainLoop.h"
#include "serial/TDaVevureRez.h"
#include "tests/support/Pty.h"

using serial_test::Pty;
using Places = std::vector<std::uint32_t>;
using namespace std::chrono_literals;

namespace {

// One call of OnProcessError as Make records it; TearDown checks the noise of each one, and the
// tests compare the places in order.
struct Report {
  std::uint32_t place;
  std::uint32_t code;
  std::uint8_t noise;
};

// Each test gets a fresh main loop, a timer ticking every 5 ms, a pseudo-terminal, and a component
// set to the terminal's path but not yet opened. Members are destroyed in reverse order, so com
// would go before pty and the loop. TearDown resets it earlier still, so that reports raised while
// closing are also checked.
class OverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // Conditions without a hand-over (a status poll) are looked at on every tick.
    tick->OnTimer = [] {};
    tick->Start();
    // The port name is only stored here; nothing opens until a test calls SetActive(true).
    com = Make();
    com->SetComPort(pty.Path());
    com->OnRxClusterEvent = [this](TObject*) { ++clusters; };
  }

  void TearDown() override {
    // Destroying the component first means reports it raises while closing are in reports before
    // the check below.
    com.reset();
    // Only reports with noise 2 pass, unless the test set expected_failures for reports it
    // provokes.
    for (const auto& r : reports)
      EXPECT_TRUE(r.noise == 2 || expected_failures)
          << "unexpected report " << std::hex << r.place << " code " << std::dec << r.code;
  }

  // Every component made here, a second one included, appends to the same reports vector, so place
  // lists mix the reports of all of them in call order.
  std::unique_ptr<TDaVevureRez> Make() {
    auto c = std::make_unique<TDaVevureRez>(&owner, loop);
    c->OnProcessError = [this](TObject*, std::uint32_t place, std::uint32_t code, const ByteString&,
                               std::uint8_t noise) {
      reports.push_back({place, code, noise});
    };
    return c;
  }

  // Runs the loop until done returns true or the limit passes; the tests treat a true result as
  // done having been reached.
  bool RunUntil(const std::function<bool()>& done, platform::Milliseconds limit = 20s) {
    return loop.RunUntil(done, limit);
  }

  // Reads clusters until `count` bytes have come.
  std::vector<std::string> Collect(std::size_t count) {
    std::vector<std::string> got;
    std::size_t total = 0;
    RunUntil([&] {
      // Each check drains every cluster queued so far and counts its bytes, so data split over
      // several clusters still completes; if the limit passes first, what came so far is returned.
      while (com->NextClusterSize() > 0) {
        got.push_back(com->ReadNextClusterAsString());
        total += got.back().size();
      }
      return total >= count;
    });
    return got;
  }

  // The places of all reports in arrival order, to compare with an expected list.
  Places Reported() const {
    Places places;
    for (const auto& r : reports) places.push_back(r.place);
    return places;
  }

  platform::StdMainLoop loop;
  // Created from loop, so loop must be declared before it.
  std::unique_ptr<platform::Timer> tick = loop.CreateTimer(5ms);
  Pty pty;
  TObject owner;
  std::unique_ptr<TDaVevureRez> com;
  std::vector<Report> reports;
  // Counts OnRxClusterEvent calls, whatever the length of the cluster.
  int clusters = 0;
  bool expected_failures = false;
};

}  // namespace

TEST_F(OverPty, OpensClosesAndReopensWithoutAFailure) {
  com->SetActive(true);
  ASSERT_TRUE(com->Active());
  // ModemState stays 0 until the worker's first poll, so waiting for a non-zero value shows the
  // poll ran.
  EXPECT_TRUE(RunUntil([&] { return com->ModemState() != 0; })) << "the worker polls";
  EXPECT_EQ(com->ModemState(), 0xB0u) << "a ready device on a line without modem signals";
  com->SetBREAKState(true);
  com->SetBREAKState(false);
  com->SetActive(false);
  com->SetActive(true);
  ASSERT_TRUE(com->Active());
  const std::filesystem::path path(pty.Path());
  // Builds another spelling of the same path: for a/b/c it gives a/b/../b/c. A new name on an
  // active port must leave it active.
  com->SetComPort(
      (path.parent_path() / ".." / path.parent_path().filename() / path.filename()).string());
  ASSERT_TRUE(com->Active()) << "reopened under another name of the same device";
  // The whole list of reports these steps raise, in order; TearDown further requires each one to
  // have noise 2.
  EXPECT_EQ(Reported(), (Places{0x1136, 0x1131, 0x1136, 0x1131, 0x1136}));
}

TEST_F(OverPty, BytesGoBothWays) {
  int written = 0;
  int drained = 0;
  // OnWriteDone is counted at once after SendString, without running the loop; the empty output
  // queue is only seen by running the loop.
  com->OnWriteDone = [&](TObject*) { ++written; };
  com->OnTxQueueEmptyEvent = [&](TObject*) { ++drained; };
  com->SetActive(true);
  pty.Write("ping");
  EXPECT_EQ(Collect(4), (std::vector<std::string>{"ping"}));
  com->SendString("pong");
  EXPECT_EQ(written, 1);
  EXPECT_EQ(com->WrittenBytes(), 4u);
  // The master side must receive exactly the four bytes sent.
  EXPECT_EQ(pty.Read(4, 20s), "pong");
  EXPECT_TRUE(RunUntil([&] { return drained > 0; })) << "the output queue ran empty";
  // Every byte value passes unchanged.
  std::string all;
  // All 256 byte values, zero and the control characters included.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  pty.Write(all);
  std::string got;
  // The 256 bytes may come as several clusters, so they are joined before comparing.
  for (const auto& part : Collect(256)) got += part;
  EXPECT_EQ(got, all);
  com->SendString(all);
  EXPECT_EQ(pty.Read(256, 20s), all);
}

TEST_F(OverPty, TenBytesArrivingTogetherBecomeOneCluster) {
  com->SetActive(true);
  // Written in one call, so the ten bytes reach the port together.
  pty.Write("0123456789");
  ASSERT_TRUE(RunUntil([&] { return clusters > 0; }));
  RunUntil([] { return false; }, 400ms);  // longer than the cluster time: nothing follows
  // Exactly one event, so the ten bytes were not split.
  EXPECT_EQ(clusters, 1);
  EXPECT_EQ(com->ReadNextClusterAsString(), "0123456789");
}

TEST_F(OverPty, ABurstIsCutAtTheClusterSize) {
  // With a threshold of 3072 and 5000 bytes written at once, the first cluster must hold at least
  // 3072 bytes; the rest follows in later clusters.
  com->SetClusterSize(3072);
  com->SetActive(true);
  std::string burst;
  // 5000 letters cycling A to Z, so a lost or reordered byte changes the joined text.
  for (int i = 0; i < 5000; ++i) burst += static_cast<char>('A' + i % 26);
  pty.Write(burst);
  const auto parts = Collect(burst.size());
  ASSERT_FALSE(parts.empty());
  EXPECT_GE(parts.front().size(), 3072u) << "cut once the threshold was reached, with all waiting";
  std::string joined;
  for (const auto& p : parts) joined += p;
  EXPECT_EQ(joined, burst);
}

TEST_F(OverPty, ClustersQueueInArrivalOrder) {
  com->SetRTOExtraDelayTime(5);
  com->SetActive(true);
  for (const char* part : {"first", "second", "third"}) {
    // Each part waits for its own cluster event before the next is written, so the three stay
    // separate clusters.
    const int before = clusters;
    pty.Write(part);
    ASSERT_TRUE(RunUntil([&] { return clusters > before; }));
  }
  EXPECT_EQ(com->ReadNextClusterAsString(), "first");
  // The middle cluster read as hex text, two uppercase digits per byte: six bytes give twelve
  // digits.
  EXPECT_EQ(com->ReadNextClusterAsHexString(), "7365636F6E64");
  // The five characters of third plus the terminating zero need six chars.
  char text[6];
  EXPECT_STREQ(com->ReadNextClusterAsPChar(text), "third");
}

TEST_F(OverPty, ASecondComponentCannotOpenTheSamePort) {
  com->SetActive(true);
  // The second component shares the reports vector with the first.
  auto other = Make();
  other->SetComPort(pty.Path());
  other->SetActive(true);
  EXPECT_FALSE(other->Active());
  // The first component's report from SetActive(true), then the second's two; the last one carries
  // the errno.
  ASSERT_EQ(Reported(), (Places{0x1136, 0x1136, 0x1138}));
  EXPECT_EQ(reports.back().code, static_cast<std::uint32_t>(EBUSY));
  // Set only after the checks above, so TearDown tolerates these provoked reports.
  expected_failures = true;
  // The first one is undisturbed.
  pty.Write("still here");
  EXPECT_EQ(Collect(10).front(), "still here");
}

TEST_F(OverPty, WhatIsNoTerminalIsRefused) {
  expected_failures = true;
  // The process id keeps the file names of parallel runs apart.
  const auto file = std::filesystem::temp_directory_path() / ("plain-" + std::to_string(getpid()));
  std::ofstream(file) << "text";
  // A plain file, a folder, a missing path and the empty name, each with the errno its failed
  // opening must report.
  const std::pair<std::string, int> cases[] = {
      {file.string(), ENOTTY}, {"/tmp", EISDIR}, {"/dev/no-such-port", ENOENT}, {"", EISDIR}};
  for (const auto& [name, error] : cases) {
    // Cleared per case, so the list of each case holds only its own two reports.
    reports.clear();
    com->SetComPort(name);
    com->SetActive(true);
    EXPECT_FALSE(com->Active()) << name;
    ASSERT_EQ(Reported(), (Places{0x1136, 0x1138})) << name;
    EXPECT_EQ(reports.back().code, static_cast<std::uint32_t>(error)) << name;
  }
  std::filesystem::remove(file);
}

TEST_F(OverPty, LineSettingsReachTheTerminal) {
  com->SetActive(true);
  com->SetBaudRate(256000);
  com->SetParityType(3);
  com->SetDataBits(7);
  com->SetStopBits(2);
  // Together with the four settings above, this value must add no report beyond the 0x1136 that
  // SetActive(true) raises in every test here.
  com->SetFlowControl(8196);
  const platform::TtySettings tty = pty.Settings();
  EXPECT_EQ(tty.ospeed, 256000u);
  // A pseudo-terminal keeps 8 bits and decides the parity bits itself; the rest it keeps.
  EXPECT_EQ(tty.cflag & (CMSPAR | CSTOPB | CRTSCTS),
            static_cast<std::uint32_t>(CMSPAR | CSTOPB | CRTSCTS));
  EXPECT_EQ(Reported(), (Places{0x1136}));

  expected_failures = true;
  // Four data bits are refused with EINVAL.
  com->SetDataBits(4);
  ASSERT_EQ(Reported(), (Places{0x1136, 0x1123}));
  EXPECT_EQ(reports.back().code, static_cast<std::uint32_t>(EINVAL));
  // Eight bits is accepted, since the next check finds only one more report, raised by the
  // flow-control value 40.
  com->SetDataBits(8);
  com->SetFlowControl(40);
  ASSERT_EQ(Reported(), (Places{0x1136, 0x1123, 0x1123})) << "no DSR-DTR handshake";
  // The refused settings leave the speed set earlier in place.
  EXPECT_EQ(pty.Settings().ospeed, 256000u) << "the line keeps its last good settings";
  pty.Write("ok");
  EXPECT_EQ(Collect(2).front(), "ok") << "and keeps working";
}

TEST_F(OverPty, ADialogueRaisesNoFailureAtAll) {
  // Settings as the flasher uses them.
  com->SetRTOExtraDelayTime(2);
  com->SetWTOExtraDelayTime(2);
  com->SetXTOAuto(false);
  com->SetActive(true);
  // Twenty rounds of request and answer, each of which must arrive complete in both directions.
  for (int i = 0; i < 20; ++i) {
    const std::string request = "request " + std::to_string(i);
    com->SendString(request);
    ASSERT_EQ(pty.Read(request.size(), 20s), request);
    const std::string answer = "answer " + std::to_string(i);
    pty.Write(answer);
    std::string got;
    for (const auto& part : Collect(answer.size())) got += part;
    ASSERT_EQ(got, answer);
  }
  // The flasher ends a run from the handler of the device's last answer.
  com->OnRxClusterEvent = [&](TObject*) { com->SetActive(false); };
  // The handler set above closes the port from inside the cluster event; the loop must then see
  // Active() go false.
  pty.Write("final answer");
  ASSERT_TRUE(RunUntil([&] { return !com->Active(); }));
  // Checked here as well as in TearDown, so each failing place is printed in hex.
  for (const auto& r : reports) EXPECT_EQ(r.noise, 2) << std::hex << r.place;
}

// Guards against a device that vanishes (here the other side closes) being reported at
// every poll and holding up the closing for its whole bound, with a warning.
TEST_F(OverPty, AVanishedDeviceIsReportedOnceAndTheNextRunWorks) {
  // The failure this test provokes comes as a report with noise 0, which TearDown tolerates only
  // because of this flag.
  expected_failures = true;
  com->SetActive(true);
  // Waits for the first poll, so the worker is running before the device vanishes.
  ASSERT_TRUE(RunUntil([&] { return com->ModemState() != 0; }));
  pty.CloseMaster();
  // Counts the reports with noise 0, the ones this test treats as failures.
  auto failures = [&] {
    return std::count_if(reports.begin(), reports.end(),
                         [](const Report& r) { return r.noise == 0; });
  };
  ASSERT_TRUE(RunUntil([&] { return failures() > 0; }, 5s));
  // Half a second more of polls, in which no further report may come.
  RunUntil([] { return false; }, 500ms);
  EXPECT_EQ(failures(), 1) << "one report, not one per poll";
  const auto start = std::chrono::steady_clock::now();
  com->SetActive(false);
  // Closing the port of a vanished device must take under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "closing is prompt";
  EXPECT_EQ(failures(), 1);
  // The closing must raise no report at place 0x1133.
  for (const auto& r : reports) EXPECT_NE(r.place, 0x1133u) << "no warning";
  // A fresh pseudo-terminal: the same component must open it and send through it.
  Pty next;
  com->SetComPort(next.Path());
  com->SetActive(true);
  EXPECT_TRUE(com->Active());
  com->SendString("again");
  EXPECT_EQ(next.Read(5, 20s), "again");
}

TEST_F(OverPty, DestroyingWithAnOpenPortReportsNothingAndReturnsInTime) {
  com->SetActive(true);
  pty.Write("unread");
  RunUntil([&] { return clusters > 0; });
  reports.clear();
  const auto start = std::chrono::steady_clock::now();
  // Destroys the component while the port is open and a cluster is unread; the bound allows 2750
  // ms plus 2000 ms.
  com.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2750ms + 2000ms)
      << "closing and ending the worker are bounded";
  EXPECT_TRUE(reports.empty());
  // The port is free again.
  auto next = Make();
  // If the port were still held, a second component opening the same path would fail with EBUSY,
  // as in ASecondComponentCannotOpenTheSamePort.
  next->SetComPort(pty.Path());
  next->SetActive(true);
  EXPECT_TRUE(next->Active());
}
