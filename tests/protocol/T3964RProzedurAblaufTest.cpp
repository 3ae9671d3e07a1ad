// Scripted exchanges through the whole component, on the stand-in line and the virtual clock:
// each line is one step of the peer (a cluster, or one interval of silence) and the exact
// bytes the component answers with.
#include "tests/protocol/KomponentenFixture.h"

using prottest::H;
using Status = TP3964RStatus;
using PStatus = TP3964RPStatus;

namespace {

// Drains the queue of received telegrams in order and writes each as hex followed by one space, so
// "4142 4110 " means two telegrams; a second call returns an empty string.
std::string Telegrams(TRiVadaroverEza& p) {
  std::string all;
  std::uint32_t size = 0;
  while (p.GetNextClusterSize() > 0) all += prottest::Hex(p.ReadNextCluster(size)) + " ";
  return all;
}

using Ablauf3964R = Komponente;

// In the second telegram the pair 10 10 stands for one data byte 0x10, so its data is 41 10, while
// the BCC runs over the raw bytes: 0x41^0x10^0x10^0x10^0x03 = 0x52. For the first one,
// 0x41^0x42^0x10^0x03 = 0x10.
TEST_F(Ablauf3964R, TelegramReceivedWithDoubledDle) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Rx("02"), "10");
  // Each accepted telegram is answered with DLE (10) and raises one recv event, and the status is
  // back at connect afterwards.
  EXPECT_EQ(Rx("41 42 10 03 10"), "10");
  EXPECT_EQ(Events(), "recv");
  EXPECT_EQ(p.P3964RStatus(), Status::p3964rstConnect);
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("41 10 10 10 03 52"), "10");
  EXPECT_EQ(Telegrams(p), "4142 4110 ");
}

// A wrong BCC is refused with NAK (15) and raises nothing. A lone DLE in the data gives NAK
// followed by DLE and a recv. The empty telegram gets DLE and recv. Neither of the last two is
// queued.
TEST_F(Ablauf3964R, BadBlocksAndTheEmptyTelegram) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Rx("02"), "10");
  // 0x41^0x42^0x10^0x03 is 0x10, so 0x11 does not match.
  EXPECT_EQ(Rx("41 42 10 03 11"), "15") << "wrong BCC";
  EXPECT_EQ(Events(), "");
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("41 10 42 10 03 00"), "1510") << "a lone DLE in the data: NAK, then DLE";
  EXPECT_EQ(Events(), "recv");
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("10 03 13"), "10");
  EXPECT_EQ(Events(), "recv");
  EXPECT_EQ(p.GetNextClusterSize(), 0u) << "nothing queued for the three";
  // The empty telegram after a conflict gets no answer at all.
  EXPECT_EQ(Send("41"), "02");
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("10 03 13"), "");
  EXPECT_EQ(Events(), "");
}

// With 2000 passed to Start, the ready report comes 2000 ms after the final DLE at 800 ms, so at
// 2800 ms and not at 2000: the received cluster restarted the count.
TEST_F(Ablauf3964R, OneTelegramThenTheReadyReportOneIntervalLater) {
  Start(TProtokoll::p3964R, 2000);
  EXPECT_EQ(Send("01 10"), "02");
  loop.Advance(platform::Milliseconds(500));
  // The frame for 01 10 has the data DLE doubled, then DLE ETX and the BCC
  // 0x01^0x10^0x10^0x10^0x03 = 0x12.
  EXPECT_EQ(Rx("10"), "011010100312") << "the stored frame with its DLE doubled";
  loop.Advance(platform::Milliseconds(300));
  // This DLE is the final one. The queue is now empty and nothing more goes out.
  EXPECT_EQ(Rx("10"), "");
  EXPECT_EQ(p.ToSendListe.size(), 0u);
  loop.Advance(platform::Milliseconds(1999));
  EXPECT_EQ(Events(), "");
  loop.Advance(platform::Milliseconds(1));
  EXPECT_EQ(Events(), "ready");
  // The report is raised once per emptied queue, and later ticks stay silent on the wire.
  loop.Advance(platform::Milliseconds(20000));
  EXPECT_EQ(Events(), "") << "reported once";
  EXPECT_EQ(line.TakeWire(), "");
}

// A second telegram handed in while the first is under way only queues. The final DLE of the first
// is answered at once with the STX of the second, whose frame carries the BCC 0x42^0x10^0x03 =
// 0x51.
TEST_F(Ablauf3964R, TwoTelegramsTheSecondStartsAtTheFirstsFinalDle) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Send("41"), "02");
  EXPECT_EQ(Send("42"), "") << "waits for the first";
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Rx("10"), "02");
  EXPECT_EQ(Rx("10"), "42100351");
  EXPECT_EQ(Rx("10"), "");
  // With the queue empty, this tick raises the ready report and sends nothing.
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Events(), "ready");
}

// When a final DLE and the peer's STX arrive in one cluster, our frame counts as delivered and the
// STX is answered with DLE, so the peer's telegram follows straight away.
TEST_F(Ablauf3964R, FinalDleAndStxInOneCluster) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Send("41"), "02");
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Rx("10 02"), "10");
  EXPECT_TRUE(p.ToSendListe.empty()) << "delivered";
  EXPECT_EQ(Rx("43 10 03 50"), "10");
  EXPECT_EQ(Telegrams(p), "43 ");
}

// When both sides send STX, we answer the peer's STX with DLE and receive its telegram. Our frame
// stays queued and goes out with the STX at the next tick.
TEST_F(Ablauf3964R, StxConflictWeGiveWayAndSendAfterwards) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Send("41"), "02");
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("42 10 03 51"), "10");
  EXPECT_EQ(Events(), "recv");
  EXPECT_EQ(Tick(), "02") << "ours at the next idle step";
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Rx("10"), "");
}

// A NAK to our STX returns to idle without touching the time-out counter, so every tick starts
// again and no abort is ever raised.
TEST_F(Ablauf3964R, NakToStxIsRetriedWithoutLimit) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Send("41"), "02");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Rx("15"), "");
    EXPECT_EQ(Tick(), "02");
  }
  EXPECT_EQ(Events(), "");
}

TEST_F(Ablauf3964R, ThreeStxThenNakAndReport) {
  Start(TProtokoll::p3964R);
  loop.Advance(platform::Milliseconds(400));
  EXPECT_EQ(Send("41"), "02");
  // The timer ran since the connect: the first time-out comes early.
  loop.Advance(platform::Milliseconds(600));
  EXPECT_EQ(line.TakeWire(), "02");
  // The second time-out repeats the STX. The third sends NAK and raises the abort with the counter
  // at 3, then stops the timer, so 10 s of silence send nothing.
  EXPECT_EQ(Tick(), "02");
  EXPECT_EQ(Tick(), "15");
  EXPECT_EQ(Events(), "abort 3031/3/0 Keine Antwort auf Sendewunsch !");
  EXPECT_FALSE(p.WaitForAnswerRunning());
  EXPECT_EQ(p.ToSendListe.size(), 1u) << "the frame stays";
  EXPECT_EQ(p.P3964RStatus(), Status::p3964rstConnect);
  loop.Advance(platform::Milliseconds(10000));
  EXPECT_EQ(line.TakeWire(), "");
  // A cluster wakes the timer; the counter was not reset, so one time-out now gives up.
  EXPECT_EQ(Rx("41"), "");
  EXPECT_EQ(Tick(), "02");
  EXPECT_EQ(Tick(), "15");
  // The count in the abort text went from 3 to 4.
  EXPECT_EQ(Events(), "abort 3031/4/0 Keine Antwort auf Sendewunsch !");
}

// Each NAK after our frame is answered with NAK and counts one failed transmission, and ticks
// restart with STX up to the sixth. From then on each tick raises the 3030 abort with count 6 and
// sends nothing, because the frame stays queued and the counter stays at 6.
TEST_F(Ablauf3964R, SixTransmissionsThenAReportAtEveryTick) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Send("41"), "02");
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(Rx("10"), "41100352");
    EXPECT_EQ(Rx("15"), "15");
    if (i < 6) {
      EXPECT_EQ(Tick(), "02");
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Tick(), "");
    EXPECT_EQ(Events(), "abort 3030/6/0 Senden nicht erfolgreich !");
  }
  // A new activation starts afresh.
  p.SetActive(false);
  p.SetActive(true);
  EXPECT_EQ(Send("42"), "02");
}

// Two clusters are pending at once and only the last, the STX, is evaluated. Our pending STX meets
// the peer's STX, and we give way in the conflict state.
TEST_F(Ablauf3964R, OnlyTheLastOfSeveralPendingClustersCounts) {
  Start(TProtokoll::p3964R);
  EXPECT_EQ(Send("41"), "02");
  line.Receive({H("10"), H("02")});
  EXPECT_EQ(line.TakeWire(), "10") << "the DLE is passed over; the STX wins the conflict";
  EXPECT_EQ(p.P3964RStatus(), Status::p3964rstSTXRnSTXS);
}

// The handler queues a telegram from inside the recv event. The DLE for the peer's telegram goes
// first, then our STX in the same step, which gives 1002.
TEST_F(Ablauf3964R, ATelegramHandedInOnReceiptStartsAtOnce) {
  Start(TProtokoll::p3964R);
  p.OnDataRecieveEvent = [this](TObject*) { p.SendeString("Q"); };
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("41 10 03 52"), "1002");
}

// The line drops all bytes, so the STX never reaches the wire, yet the procedure runs as if it
// had: three ticks without an answer give the same abort as a silent peer.
TEST_F(Ablauf3964R, WithoutConnectionBytesAreDroppedAndTimeOutsRunOut) {
  Start(TProtokoll::p3964R);
  line.LoseSilently();
  EXPECT_EQ(Send("41"), "");
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Events(), "abort 3031/3/0 Keine Antwort auf Sendewunsch !");
}

using Ablauf3964RPlus = Komponente;

// The extra delay times are 2 on the serial side and 7 on the procedure. They stay at 2 while the
// block mode request is pending and become 7 for both once the grant has come and the first
// telegram has gone in normal form. The later telegrams go in block form with four check bytes
// after DLE ETX.
TEST_F(Ablauf3964RPlus, BlockSendFirstNormalThenCrcForm) {
  Serial().SetRTOExtraDelayTime(2);
  Serial().SetWTOExtraDelayTime(2);
  p.SetP3964RPExtryDelayTime(7);
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeSendRequest(true);
  EXPECT_EQ(Send("41"), "02");
  Send("42");
  Send("43");
  // With block mode requested, the DLE to our STX is answered with DLE ETX, the request, instead
  // of a frame.
  EXPECT_EQ(Rx("10"), "1003") << "block mode request";
  EXPECT_EQ(Serial().RTOExtraDelayTime(), 2u);
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Serial().RTOExtraDelayTime(), 7u);
  EXPECT_EQ(Serial().WTOExtraDelayTime(), 7u);
  EXPECT_EQ(Rx("10"), "4210035F94C357");
  EXPECT_EQ(Rx("10"), "4310035E56A960");
  EXPECT_EQ(Rx("10"), "") << "queue empty: block send ends";
  EXPECT_EQ(p.P3964RPStatus(), PStatus::p3964rpstConnect);
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Events(), "ready");
  // After block send the component is back at connect and takes the peer's STX as usual.
  EXPECT_EQ(Rx("02"), "10") << "the peer may take the line";
}

// The peer's STX while we wait in block send counts the last frame as delivered and takes the
// line. The block request is kept, so our next turn asks for block mode again.
TEST_F(Ablauf3964RPlus, ThePeersStxEndsOurBlockMode) {
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeSendRequest(true);
  Send("41");
  Send("42");
  EXPECT_EQ(Rx("10"), "1003");
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(p.ToSendListe.size(), 1u) << "the first counts as delivered";
  EXPECT_EQ(Rx("44 10 03 57"), "10");
  EXPECT_EQ(Telegrams(p), "44 ");
  EXPECT_EQ(Tick(), "02");
  EXPECT_EQ(Rx("10"), "1003") << "the request still stands";
}

// A NAK to the block mode request sets the send lock and clears the request. The next tick starts
// over, and the telegram then goes in normal form.
TEST_F(Ablauf3964RPlus, RefusedBlockModeIsLockedAndTheTelegramGoesNormally) {
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeSendRequest(true);
  EXPECT_EQ(Send("41"), "02");
  EXPECT_EQ(Rx("10"), "1003");
  EXPECT_EQ(Rx("15"), "");
  EXPECT_TRUE(p.P3964RPBlockModeSendLock());
  EXPECT_FALSE(p.P3964RPBlockModeSendRequest());
  EXPECT_EQ(Tick(), "02");
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Rx("10"), "");
}

// In block send, a time-out repeats the frame in normal form and counts a time-out, while a NAK
// repeats it in block form and counts a transmission. The third time-out gives up with the 3043
// abort, clears the request and stops the timer, and the frame stays queued.
TEST_F(Ablauf3964RPlus, BlockModeRepeatsTimeOutsNormallyAndNaksInCrcForm) {
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeSendRequest(true);
  Send("41");
  Rx("10");
  EXPECT_EQ(Rx("10"), "41100352");
  EXPECT_EQ(Tick(), "41100352") << "after a time-out: normal form";
  EXPECT_EQ(Rx("15"), "4110035DD27D0E") << "after a NAK: block form";
  EXPECT_EQ(Tick(), "41100352");
  EXPECT_EQ(Tick(), "15");
  EXPECT_EQ(Events(), "abort 3043/3/0 Keine Antwort im Blockmodus !");
  EXPECT_FALSE(p.P3964RPBlockModeSendRequest());
  EXPECT_FALSE(p.WaitForAnswerRunning());
  EXPECT_EQ(p.ToSendListe.size(), 1u);
}

// Six NAKs each repeat the frame in block form. The seventh is answered with NAK and ends block
// send with the request cleared, and from then on each tick raises the 3040 abort with count 6.
TEST_F(Ablauf3964RPlus, SixRefusalsInBlockModeGiveUp) {
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeSendRequest(true);
  Send("41");
  Rx("10");
  Rx("10");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Rx("15"), "4110035DD27D0E");
  EXPECT_EQ(Rx("15"), "15");
  EXPECT_FALSE(p.P3964RPBlockModeSendRequest());
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Events(), "abort 3040/6/0 Senden nicht erfolgreich !");
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Events(), "abort 3040/6/0 Senden nicht erfolgreich !");
}

// STX followed by DLE ETX starts a block receive and sets both extra delay times to the 9 given to
// the procedure. In block receive, telegrams in either check form are answered with DLE, and so is
// a repeated request. A bad BCC (0x43^0x10^0x03 is 0x50) draws NAK without leaving block receive.
TEST_F(Ablauf3964RPlus, BlockReceiveInBothForms) {
  Serial();
  p.SetP3964RPExtryDelayTime(9);
  Start(TProtokoll::p3964RPlus);
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("10 03"), "10");
  EXPECT_EQ(p.P3964RPStatus(), PStatus::p3964rpstBlockModeRecieve);
  EXPECT_EQ(Serial().RTOExtraDelayTime(), 9u);
  EXPECT_EQ(Serial().WTOExtraDelayTime(), 9u);
  EXPECT_EQ(Rx("41 10 03 5D D2 7D 0E"), "10");
  EXPECT_EQ(Rx("42 10 03 51"), "10");
  EXPECT_EQ(Rx("10 03"), "10");
  EXPECT_EQ(Rx("43 10 03 51"), "15") << "bad BCC: NAK, block receive goes on";
  EXPECT_EQ(Rx("43 10 03 50"), "10");
  EXPECT_EQ(Events(), "recv; recv; recv");
  EXPECT_EQ(Telegrams(p), "41 42 43 ");
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(p.P3964RPStatus(), PStatus::p3964rpstConnect) << "a tick ends block receive";
}

// The end flag is stored only during block receive. When it is set there and a telegram is queued,
// the peer's next telegram is answered with our STX instead of DLE. Our frame's BCC is
// 0x51^0x10^0x03 = 0x42.
TEST_F(Ablauf3964RPlus, EndFlagAnswersWithOurStxAndTheReadyReportFollows) {
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeRecieveEnd(true);
  EXPECT_FALSE(p.P3964RPBlockModeRecieveEnd()) << "not in block receive";
  Rx("02");
  Rx("10 03");
  EXPECT_EQ(Rx("41 10 03 52"), "10") << "nothing to send yet";
  p.SetP3964RPBlockModeRecieveEnd(true);
  EXPECT_TRUE(p.P3964RPBlockModeRecieveEnd());
  EXPECT_EQ(Send("51"), "") << "waits while the peer sends";
  EXPECT_EQ(Rx("42 10 03 51"), "02");
  EXPECT_EQ(Rx("10"), "51100342");
  EXPECT_EQ(Rx("10"), "");
  // The ready report follows at the first tick after the final DLE.
  EXPECT_EQ(Tick(), "");
  EXPECT_EQ(Events(), "recv; recv; ready");
}

// Under the receive lock, a block mode request after the peer's STX is refused with NAK. After an
// STX conflict the request is granted all the same.
TEST_F(Ablauf3964RPlus, ReceiveLockRefusesBlockModeExceptAfterAConflict) {
  Start(TProtokoll::p3964RPlus);
  p.SetP3964RPBlockModeRecieveLock(true);
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("10 03"), "15");
  EXPECT_EQ(Send("41"), "02");
  EXPECT_EQ(Rx("02"), "10");
  EXPECT_EQ(Rx("10 03"), "10");
  EXPECT_EQ(p.P3964RPStatus(), PStatus::p3964rpstBlockModeRecieve);
  // A tick ends the block receive and starts our telegram in the same step.
  EXPECT_EQ(Tick(), "02");
}

}  // namespace
