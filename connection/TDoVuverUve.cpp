/*
 * Runs a serial line, either direct or through a dial-up modem, on top of a TDaVevureRez serial
 * component whose events it takes over in SetDaVevureRez, and keeps a bounded log of the traffic.
 * Outgoing data go through SendeDaten to SendeDatenIntern, which lets only one write be
 * outstanding: it tags it with SentToken, and DaVevureRezWriteDone matches the serial component's
 * completion token before starting the next entry of ToSendListe. Incoming clusters are logged in
 * DaVevureRezRxClusterEvent, and the error-free non-empty ones are queued in ToProzessListe for
 * the caller to drain with GetNextClusterSize and ReadNextCluster. Every log line goes through
 * TrimLog and then AppendLine, and LogLinesDropped counts the lines trimmed so far, so that an
 * absolute line number stays usable. Reports with Noise 0 are also passed on as
 * OnErrorTransmitEvent.
 */
#include "connection/TDoVuverUve.h"

#include <cstdio>
#include <cstring>

#include "connection/ConnectionReports.h"
#include "serial/TDaVevureRez.h"
#include "util/ByteText.h"

// ---------------------------------------------------------------------------------------
// TAxModemCluster

void TAxModemCluster::GetData(void* Dest) const {
  // Copies exactly size bytes with no terminator, so Dest must hold the whole cluster; an empty
  // cluster copies nothing.
  if (Dest && !ClusterData.empty()) std::memcpy(Dest, ClusterData.data(), ClusterData.size());
}

// Dest must hold size + 1 bytes, because the terminator lands at Dest[size]; for an empty cluster
// only Dest[0] is written.
char* TAxModemCluster::GetDataAsPChar(char* Dest) const {
  if (!Dest) return Dest;
  GetData(Dest);
  Dest[ClusterData.size()] = '\0';
  return Dest;
}

// Each byte's hex text is followed by a comma, and the last one by a semicolon; an empty cluster
// gives an empty string with no semicolon.
ByteString TAxModemCluster::GetDataAsHexString() const {
  ByteString text;
  text.reserve(ClusterData.size() * 3);
  for (std::size_t i = 0; i < ClusterData.size(); ++i) {
    text += ByteToHex(static_cast<std::uint8_t>(ClusterData[i]));
    text += i + 1 < ClusterData.size() ? ',' : ';';
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Traffic log lines

namespace {

constexpr const char* kHeaderDirect = "Verbindung Direkt:";
constexpr const char* kHeaderModem = "Verbindung über Modem:";
constexpr const char* kHeaderSerial = "Serielle Schnittstelle:";

constexpr const char* kSent = "Gesendet -";
constexpr const char* kReceived = "Empfangen-";
constexpr const char* kReceivedWithError = "EEmpfangen";
constexpr const char* kModemAnswer = "CONNECT   ";
constexpr const char* kMessage = "Meldung   -";

// "dd.mm.yy hh:mm:ss.zzz"
std::string TimeStamp(const platform::LocalDateTime& t) {
  // Each field is reduced to two digits (milliseconds to three), so year 2024 prints as "24" and
  // the text always fits the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d.%03d", t.day % 100, t.month % 100,
                t.year % 100, t.hour % 100, t.minute % 100, t.second % 100, t.millisecond % 1000);
  return text;
}

// The serial component's waiting reasons, in the order their texts are listed.
struct HoldText {
  TComStateFlag flag;
  const char* text;
};
// DaVevureRezComStat walks this array in order, so this order decides the order of the reasons in
// a report.
constexpr HoldText kHoldTexts[] = {
    {TComStateFlag::fCtlHold, "Übertragung wartet auf CTS-Signal (clear-to-send) "},
    {TComStateFlag::fDsrHold, "Übertragung wartet auf DSR-Signal (data-set-ready) "},
    {TComStateFlag::fRlsHold, "Übertragung wartet auf RLS-Signal (receive-line-signal detect) "},
    {TComStateFlag::fXoffHold, "Übertragung wartet da XOff-Zeichen empfangen wurde "},
    {TComStateFlag::fXOffSent, "Übertragung wartet da XOff-Zeichen gesendet wurde "},
    {TComStateFlag::fEof, "Ein EOF-Zeichen (end-of-file) wurde empfangen "},
    {TComStateFlag::fTxim,
     "Es wurde mittels der TransmitComChar-Funktion ein Zeichen in die Sende-Queue gestellt. "},
};

constexpr std::uint32_t kNoCluster = 0xFFFFFFFF;  // the serial queue's "empty" error value

void Raise(const TNotifyEvent& event, TObject* sender) {
  // An unset handler makes raising the event a no-op.
  if (event) event(sender);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TDoVuverUve

TDoVuverUve::TDoVuverUve(TObject* AOwner, platform::MainLoop& loop) : fLoop(loop), fOwner(AOwner) {
  // The timer runs from construction on, whether or not a line is open, with the interval
  // fRxDCharTime holds at that point.
  RxDCharTimer = fLoop.CreateTimer(platform::Milliseconds(fRxDCharTime));
  RxDCharTimer->OnTimer = [this] { RxDCharResetTimerOnTimer(); };
  RxDCharTimer->Start();
}

TDoVuverUve::~TDoVuverUve() = default;

void TDoVuverUve::SetPCSchnittstelle(TPCSchnittstellenTyp Value) {
  // Closes the line first, so the new value only takes effect when the line is next switched on;
  // SetAnschlussTyp and SetWahlverfahren do the same.
  SetActive(false);
  fPCSchnittstelle = Value;
}

void TDoVuverUve::SetAnschlussTyp(TAnschlussTyp Value) {
  SetActive(false);
  fAnschlussTyp = Value;
}

void TDoVuverUve::SetWahlverfahren(TWahlverfahren Value) {
  SetActive(false);
  fWahlverfahren = Value;
}

void TDoVuverUve::SetRxDCharTime(std::int32_t Value) {
  // Keeps the running state across the change. A negative Value is stored as it is but gives a 0
  // ms interval, e.g. -5 leaves fRxDCharTime at -5.
  const bool enabled = RxDCharTimer->Enabled();
  RxDCharTimer->Stop();
  fRxDCharTime = Value;
  RxDCharTimer->SetInterval(platform::Milliseconds(Value > 0 ? Value : 0));
  if (enabled) RxDCharTimer->Start();
}

// Null only clears the pointer, and no handler is set then. Otherwise every event of the given
// component is routed to this object's handlers.
void TDoVuverUve::SetDaVevureRez(TDaVevureRez* Value) {
  fDaVevureRez = Value;
  if (!Value) return;
  TDaVevureRez& s = *Value;
  s.OnComEvent = [this](TObject* Sender) { DaVevureRezComEvent(Sender); };
  s.OnComStat = [this](TObject* Sender) { DaVevureRezComStat(Sender); };
  s.OnWriteDone = [this](TObject* Sender) { DaVevureRezWriteDone(Sender); };
  s.OnProcessError = [this](TObject* Sender, std::uint32_t Place, std::uint32_t Code,
                            const ByteString& Msg, std::uint8_t Noise) {
    DaVevureRezProcessError(Sender, Place, Code, Msg, Noise);
  };
  s.OnRxClusterEvent = [this](TObject* Sender) { DaVevureRezRxClusterEvent(Sender); };
  s.OnRxCharEvent = [this](TObject* Sender) { DaVevureRezRxCharEvent(Sender); };
  s.OnTxQueueEmptyEvent = [this](TObject* Sender) { DaVevureRezTxQueueEmptyEvent(Sender); };
  s.OnBreakEvent = [this](TObject* Sender) { DaVevureRezBreakEvent(Sender); };
  s.OnRLSDEvent = [this](TObject* Sender) { DaVevureRezRLSDEvent(Sender); };
  s.OnCTSEvent = [this](TObject* Sender) { DaVevureRezCTSEvent(Sender); };
  s.OnDSREvent = [this](TObject* Sender) { DaVevureRezDSREvent(Sender); };
  s.OnLineErrorEvent = [this](TObject* Sender) { DaVevureRezLineErrorEvent(Sender); };
  s.OnRingEvent = [this](TObject* Sender) { DaVevureRezRingEvent(Sender); };
  s.OnRxEventCharEvent = [this](TObject* Sender) { DaVevureRezRxEventCharEvent(Sender); };
}

void TDoVuverUve::SetActive(bool Value) {
  // Turning on clears both queues and the write state, so nothing of an earlier line is sent or
  // handed out.
  if (Value == fActive) return;
  if (Value) {
    ToSendListe.clear();
    ToProzessListe.clear();
    // A write that never completed (refused, or lost with a closed port) must not hold
    // back every send of the new line.
    SendDataSize = 0;
    SentToken = 0;
    WaitForOldWrite = false;
  }
  // Only a serial PC interface touches the port. For a direct line, fActive ends up as whether the
  // port really opened, so SetActive(true) can leave it false; for a modem it follows Value, and
  // fConnected waits for CONNECT or RLSD.
  if (fPCSchnittstelle == TPCSchnittstellenTyp::pcstSeriell) {
    if (fAnschlussTyp == TAnschlussTyp::astModem) {
      Value ? ModemEin() : ModemAus();
    } else if (fAnschlussTyp == TAnschlussTyp::astDirekt) {
      // Without a serial component the line behaves like a port that does not open.
      if (fDaVevureRez) {
        fDaVevureRez->SetActive(Value);
        Value = fDaVevureRez->Active();
      } else {
        Value = false;
      }
      UpdateConnected(Value);
    }
  }
  fActive = Value;
}

void TDoVuverUve::ModemEin() {
  // Each command is a separate write, so the later ones wait in ToSendListe until the one before
  // completes; ATDT dials with tone, ATDP with pulse.
  if (fDaVevureRez) fDaVevureRez->SetActive(true);
  if (fResetModem) SendeDatenIntern(ByteString("AT&F\r\n"));
  if (!fIniString.empty()) SendeDatenIntern(fIniString + "\r\n");
  if (fWahlverfahren == TWahlverfahren::wvfTon)
    SendeDatenIntern("ATDT" + fTeleNummer + "\r\n");
  else if (fWahlverfahren == TWahlverfahren::wvfImpuls)
    SendeDatenIntern("ATDP" + fTeleNummer + "\r\n");
}

void TDoVuverUve::ModemAus() {
  // "+++" is sent only while connected. The loop then blocks 1000 ms before the port is closed.
  if (fConnected) SendeDatenIntern(ByteString("+++"));
  SendeDatenIntern(ByteString("ATH0\r\n"));
  UpdateConnected(false);
  fLoop.Sleep(platform::Milliseconds(1000));
  if (fDaVevureRez) fDaVevureRez->SetActive(false);
}

void TDoVuverUve::UpdateConnected(bool Value) {
  // A connect is reported once per change of state, but every call with false reports a
  // disconnect, even when the line was already down.
  if (Value && fDaVevureRez && fDaVevureRez->Active()) {
    if (fConnected) return;
    fConnected = true;
    ConnectEvent(this);
  } else {
    fConnected = false;
    DisconnectEvent(this);
  }
}

void TDoVuverUve::SendeDaten(const void* Data, std::uint32_t Size) {
  // Without a connection and without AutoConnect the data are dropped and reported with code 16 at
  // level 0. With AutoConnect a modem line is only being dialled at this point, so the data queue
  // behind the dial commands.
  if (fConnected) {
    SendeDatenIntern(Data, Size);
  } else if (!fAutoConnect) {
    ProtokollMeldung("", report::kVerbindungFehlt, 16,
                     "Kann Daten nicht senden, da keine Verbindung mit Endgerät besteht !", 0);
  } else {
    SetActive(true);
    SendeDatenIntern(Data, Size);
  }
}

void TDoVuverUve::SendeDatenIntern(const void* Data, std::uint32_t Size) {
  // With no port or a closed one the data are dropped without a report.
  if (!fDaVevureRez || !fDaVevureRez->Active()) return;
  // The serial component would refuse a write while one of the line before a quick off
  // and on is outstanding: the data wait for its end instead of being lost.
  if (SentToken == 0 && !WaitForOldWrite && fDaVevureRez->SendInProgress()) WaitForOldWrite = true;
  if (SentToken != 0 || WaitForOldWrite) {
    ToSendListe.emplace_back(ByteString(static_cast<const char*>(Data), Size));
    return;
  }
  // TrimLog runs before the append, so right after it the log can hold fMaxProtAnzahl + 1 lines.
  SendDataSize = Size;
  TrimLog();
  if (fTxDWaitSendTime > 0) fLoop.Sleep(platform::Milliseconds(fTxDWaitSendTime));
  const TAxModemCluster sent(ByteString(static_cast<const char*>(Data), Size));
  AppendLine("", kSent, sent.GetDataAsHexString());
  // Absolute number of the line just logged. For example, 5 lines dropped and 3 held give 7; if
  // one more line were dropped before the erase, it sits at index 7 - 6 = 1.
  const std::uint64_t sent_line = LogLinesDropped + ProtokollListe.size() - 1;
  // An accepted write is expected to advance WriteToken by one, and the completion carries that
  // token back in WriteDoneToken.
  const std::uint32_t before = fDaVevureRez->WriteToken();
  SentToken = before + 1;
  fDaVevureRez->SendData(Data, Size);
  if (fDaVevureRez->WriteToken() != before) return;
  // Refused: nothing was sent, no completion follows, and the next send is not queued
  // behind it.
  SentToken = 0;
  SendDataSize = 0;
  if (sent_line >= LogLinesDropped)
    ProtokollListe.erase(ProtokollListe.begin() +
                         static_cast<std::ptrdiff_t>(sent_line - LogLinesDropped));
}

void TDoVuverUve::SendeDatenIntern(const ByteString& Data) {
  SendeDatenIntern(Data.data(), static_cast<std::uint32_t>(Data.size()));
}

std::uint32_t TDoVuverUve::GetNextClusterSize() {
  // Only non-empty clusters are queued, so 0 means the queue is empty.
  return ToProzessListe.empty() ? 0 : ToProzessListe.front().GetSize();
}

ByteString TDoVuverUve::ReadNextCluster(std::uint32_t& ClusterSize) {
  if (ToProzessListe.empty()) {
    ClusterSize = 0;
    return {};
  }
  // The front cluster is removed as it is read; an empty queue gives size 0 and no data.
  ByteString data = ToProzessListe.front().GetDataAsString();
  ToProzessListe.pop_front();
  ClusterSize = static_cast<std::uint32_t>(data.size());
  return data;
}

// ---------------------------------------------------------------------------------------
// Handlers of the serial component's events

void TDoVuverUve::DaVevureRezComEvent(TObject* Sender) {
  Raise(OnComComEvent, Sender);
}

void TDoVuverUve::DaVevureRezComStat(TObject* Sender) {
  if (fDaVevureRez) {
    std::string text;
    const TComStateFlags flags = fDaVevureRez->ComStateFlags();
    // Every held reason present is added, each ending in '\r'. The report goes out at level 0, and
    // then OnComComStat is raised.
    for (const HoldText& hold : kHoldTexts)
      if (flags.Contains(hold.flag)) (text += hold.text) += '\r';
    if (!text.empty()) DaVevureRezProcessError(this, report::kVerbindungWartet, 0, text, 0);
  }
  Raise(OnComComStat, Sender);
}

void TDoVuverUve::DaVevureRezWriteDone(TObject* Sender) {
  // Also reached when the serial component is gone. The event then only releases a send that
  // waited for an old write; OnComWriteDone is raised only for this line's own writes.
  if (!fDaVevureRez || fDaVevureRez->WriteDoneToken() != SentToken) {
    // The late end of a write of the line before a quick off and on: not this line's,
    // but the serial component is free again for what waited.
    if (WaitForOldWrite) {
      WaitForOldWrite = false;
      SendNextQueued();
    }
    return;
  }
  SentToken = 0;
  if (fDaVevureRez->WrittenBytes() != SendDataSize)
    DaVevureRezProcessError(this, report::kVerbindungNichtAllesGesendet, 0, "Nicht alles gesendet",
                            0);
  SendDataSize = 0;
  // DataSendEvent fires only once the queue is drained and the line is connected.
  if (!ToSendListe.empty()) {
    SendNextQueued();
  } else if (fConnected) {
    DataSendEvent(this);
  }
  Raise(OnComWriteDone, Sender);
}

void TDoVuverUve::SendNextQueued() {
  if (ToSendListe.empty()) return;
  const ByteString next = ToSendListe.front().GetDataAsString();
  ToSendListe.pop_front();
  // Goes through the normal path again, so it is dropped if the port has closed meanwhile.
  SendeDatenIntern(next);
}

void TDoVuverUve::DaVevureRezProcessError(TObject* Sender, std::uint32_t Place, std::uint32_t Code,
                                          const ByteString& Msg, std::uint8_t Noise) {
  // Serial reports always carry the serial header, and their Noise is kept, so their level-0
  // reports reach OnErrorTransmitEvent too.
  ProtokollMeldung(kHeaderSerial, Place, Code, Msg, Noise);
  Raise(OnComProcessError, Sender);
}

void TDoVuverUve::DaVevureRezRxClusterEvent(TObject* Sender) {
  // Every cluster is taken, the empty ones that only carry line errors included: stopping
  // at an empty head cluster would strand everything received after it.
  while (fDaVevureRez && fDaVevureRez->NextClusterCCError() != kNoCluster) {
    std::uint32_t size = 0;
    std::uint32_t error = 0;
    const TAxModemCluster cluster(fDaVevureRez->ReadNextCluster(size, error));
    const ByteString& bytes = cluster.GetDataAsString();
    // A cluster containing CONNECT is logged twice, once as the modem's answer and once as
    // received bytes.
    if (fHearForConnect && bytes.find("CONNECT") != ByteString::npos) {
      TrimLog();
      AppendLine("", kModemAnswer, Latin1ToUtf8(bytes));
      UpdateConnected(true);
    }
    TrimLog();
    if (error == 0) {
      AppendLine("", kReceived, cluster.GetDataAsHexString());
      // An empty cluster would read as "nothing waiting" and block the queue above.
      if (!bytes.empty()) ToProzessListe.push_back(cluster);
    } else {
      AppendLine("", kReceivedWithError, cluster.GetDataAsHexString());
    }
  }
  Raise(OnComRxClusterEvent, Sender);
  if (fConnected) DataRecieveEvent(this);
}

void TDoVuverUve::DaVevureRezRxCharEvent(TObject* Sender) {
  // A received character sets the start flag and clears the reset flag.
  RxDCharStartTimer = true;
  RxDCharResetTimer = false;
  Raise(OnComRxCharEvent, Sender);
}

void TDoVuverUve::DaVevureRezTxQueueEmptyEvent(TObject* Sender) {
  Raise(OnComTxQueueEmptyEvent, Sender);
}

void TDoVuverUve::DaVevureRezBreakEvent(TObject* Sender) {
  Raise(OnComBreakEvent, Sender);
}

void TDoVuverUve::DaVevureRezRLSDEvent(TObject* Sender) {
  // A high receive-line signal connects. Losing it closes a connected modem line, while a direct
  // line ignores the loss.
  if (fDaVevureRez && fDaVevureRez->RLSDState())
    UpdateConnected(true);
  else if (fConnected && fAnschlussTyp == TAnschlussTyp::astModem)
    SetActive(false);
  Raise(OnComRLSDEvent, Sender);
}

void TDoVuverUve::DaVevureRezCTSEvent(TObject* Sender) {
  Raise(OnComCTSEvent, Sender);
}

void TDoVuverUve::DaVevureRezDSREvent(TObject* Sender) {
  Raise(OnComDSREvent, Sender);
}

void TDoVuverUve::DaVevureRezLineErrorEvent(TObject* Sender) {
  Raise(OnComLineErrorEvent, Sender);
}

void TDoVuverUve::DaVevureRezRingEvent(TObject* Sender) {
  Raise(OnComRingEvent, Sender);
}

void TDoVuverUve::DaVevureRezRxEventCharEvent(TObject* Sender) {
  Raise(OnComRxEventCharEvent, Sender);
}

void TDoVuverUve::RxDCharResetTimerOnTimer() {
  // Each tick either sets the reset flag while characters are arriving, or clears both flags if no
  // character came since the previous tick. So RxDCharStartTimer falls back to false between one
  // and two intervals after the last character.
  if (RxDCharResetTimer) RxDCharStartTimer = RxDCharResetTimer = false;
  if (RxDCharStartTimer) RxDCharResetTimer = true;
}

// ---------------------------------------------------------------------------------------
// Event raisers and reports

void TDoVuverUve::ConnectEvent(TObject* Sender) {
  ProtokollMeldung("", report::kVerbindungHergestellt, 0, "Verbindung Hergestellt", 2);
  Raise(OnConnectEvent, Sender);
}

void TDoVuverUve::DisconnectEvent(TObject* Sender) {
  ProtokollMeldung("", report::kVerbindungAbgebaut, 0, "Verbindung Abgebaut", 2);
  Raise(OnDisconnectEvent, Sender);
}

void TDoVuverUve::DataSendEvent(TObject* Sender) {
  Raise(OnDataSendEvent, Sender);
}

void TDoVuverUve::DataRecieveEvent(TObject* Sender) {
  Raise(OnDataRecieveEvent, Sender);
}

void TDoVuverUve::ErrorTransmitEvent(TObject* Sender, std::uint32_t Place, std::uint32_t Code,
                                     const ByteString& Msg, std::uint8_t Noise) {
  // An unset handler drops the report.
  if (OnErrorTransmitEvent) OnErrorTransmitEvent(Sender, Place, Code, Msg, Noise);
}

void TDoVuverUve::ProtokollMeldung(const ByteString& Header, std::uint32_t Place,
                                   std::uint32_t Code, const ByteString& Msg, std::uint8_t Noise) {
  ByteString header = Header;
  if (header.empty()) {
    // Without a header, the connection type picks one; the serial header is the fallback for any
    // other type.
    header = fAnschlussTyp == TAnschlussTyp::astDirekt  ? kHeaderDirect
             : fAnschlussTyp == TAnschlussTyp::astModem ? kHeaderModem
                                                        : kHeaderSerial;
  }
  char text[64];
  // Code 16 at place 0x0011 gives "Fehler 16 Ort 0011 Text: ".
  std::snprintf(text, sizeof text, "Fehler %u Ort %4.4X Text: ", Code, Place);
  TrimLog();
  AppendLine(header, kMessage, text + Msg);
  // Only level-0 reports are passed on; the messages logged with level 2 stay in the log.
  if (Noise == 0) ErrorTransmitEvent(this, Place, Code, Msg, Noise);
}

void TDoVuverUve::TrimLog() {
  while (!ProtokollListe.empty() &&
         static_cast<std::int64_t>(ProtokollListe.size()) > fMaxProtAnzahl) {
    ProtokollListe.pop_front();
    ++LogLinesDropped;
  }
}

void TDoVuverUve::AppendLine(const std::string& header, const char* prefix,
                             const std::string& payload) {
  // Each line is header, prefix, time stamp, " :" and payload; traffic lines pass an empty header.
  ProtokollListe.push_back(header + prefix + TimeStamp(Clock()) + " :" + payload);
}
