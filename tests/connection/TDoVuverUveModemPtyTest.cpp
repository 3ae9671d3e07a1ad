// The modem connection on a pseudo-terminal: the AT dialogue against a scripted modem (real
// serial component, real port; the fake comm port's cases are in TDoVuverUveModemTest.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "connection/TDoVuverUve.h"
#include "platform/StdMainLoop.h"
#include "serial/TDaVevureRez.h"
#include "tests/support/PtyPair.h"

using namespace platform::comm;
using Strings = std::vector<std::string>;

namespace {

// The master side of a pseudo-terminal, playing a modem: it collects what it hears and
// answers the dial command with CONNECT.
class ScriptedModem {
 public:
  // If the pair does not open, no thread is started, so the destructor has nothing to join.
  ScriptedModem() {
    std::string error;
    pair_ = pty::Open({.keep_slave = false}, error);
    if (!pair_) return;
    master_ = pair_.Master();
    thread_ = std::thread([this] { Run(); });
  }
  // Run polls with a 20 ms timeout, so it sees stop_ within about one poll and the join does not
  // hang.
  ~ScriptedModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& SlavePath() const { return pair_.SlavePath(); }
  // Returns a copy taken under the lock, because Run appends from its own thread.
  std::string Heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  // Waits (bounded) until `text` has been heard in full.
  bool WaitFor(const std::string& text) const {
    // 5000 tries of 2 ms bound the wait to roughly ten seconds.
    for (int i = 0; i < 5000; ++i) {
      if (Heard().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  // Searches the whole heard text rather than the last read, so a dial command split across reads
  // is still found. The answered flag keeps the reply to a single CONNECT.
  void Run() {
    bool answered = false;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      // A timeout or a poll error only loops back, so stop_ is checked at least every 20 ms.
      if (poll(&pfd, 1, 20) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      heard_.append(buffer, static_cast<std::size_t>(n));
      if (!answered && heard_.find("ATDT0815\r\n") != std::string::npos) {
        answered = true;
        const std::string answer = "\r\nCONNECT 9600\r\n";
        (void)!write(master_, answer.data(), answer.size());
      }
    }
  }

  pty::Pair pair_;
  int master_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string heard_;
};

}  // namespace

// ResetModem keeps its default here, and the dialogue starts with AT&F. The default dialling gives
// ATDT, where wvfImpuls gives ATDP.
TEST(ModemOverAPseudoTerminal, DialsBackToBackConnectsOnConnectAndHangsUp) {
  ScriptedModem modem;
  ASSERT_FALSE(modem.SlavePath().empty());
  platform::StdMainLoop loop;
  TObject owner;
  TDaVevureRez com(&owner, loop);
  TDoVuverUve line(&owner, loop);
  line.SetDaVevureRez(&com);
  com.SetComPort(modem.SlavePath());
  com.SetRTOExtraDelayTime(20);
  std::vector<std::string> events;
  line.OnConnectEvent = [&](TObject*) { events.push_back("Connect"); };
  line.OnDisconnectEvent = [&](TObject*) { events.push_back("Disconnect"); };
  line.OnDataRecieveEvent = [&](TObject*) { events.push_back("DataRecieve"); };
  line.SetAnschlussTyp(TAnschlussTyp::astModem);
  line.SetIniString("ATZ");
  line.SetTeleNummer("0815");
  events.clear();

  line.SetActive(true);
  EXPECT_TRUE(line.Active());
  // The line is switched on but still dialling: Connected waits for the modem's CONNECT to come in
  // as received data.
  EXPECT_FALSE(line.Connected()) << "dialling";
  ASSERT_TRUE(modem.WaitFor("ATDT0815\r\n"));
  EXPECT_EQ(modem.Heard(), "AT&F\r\nATZ\r\nATDT0815\r\n");

  // Serving the loop delivers the modem's answer as a received cluster, and the line takes the
  // CONNECT in it as the connection.
  ASSERT_TRUE(loop.RunUntil([&] { return line.Connected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(events, (Strings{"Connect", "DataRecieve"})) << "the same receive run reports";
  std::uint32_t size = 0;
  // The answer stays queued in full for the reader; detecting the connect does not consume it.
  EXPECT_EQ(line.ReadNextCluster(size), "\r\nCONNECT 9600\r\n");
  bool answer_line = false;
  for (const auto& l : line.ProtokollListe)
    answer_line = answer_line || l.rfind("CONNECT   ", 0) == 0;
  EXPECT_TRUE(answer_line);

  // Once connected, switching off sends the escape before the hang-up. While still dialling, only
  // ATH0 is sent, as in the fake-port test.
  line.SetActive(false);
  EXPECT_FALSE(com.Active());
  // The bytes reach the master through the pseudo-terminal and its thread, so the test waits for
  // them instead of reading at once.
  ASSERT_TRUE(modem.WaitFor("+++ATH0\r\n"));
  EXPECT_EQ(modem.Heard(), "AT&F\r\nATZ\r\nATDT0815\r\n+++ATH0\r\n");
  EXPECT_EQ(events.back(), "Disconnect");
}
