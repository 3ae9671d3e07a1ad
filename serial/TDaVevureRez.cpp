/*
 * Runs one serial port for the main thread. SwitchPort opens the port through the injected
 * factory, applies the line settings, modem outputs and event mask, and then wakes the worker.
 * Closing waits within fixed bounds for an outstanding write and for the worker before it purges
 * and closes the handle. Setters store a value and, while the port is open, most of them resend
 * the whole line description through ApplyCommState. Every port call goes through Port(), which
 * gives a closed-port object that fails each call, so no caller tests for null; SendData starts
 * one write at a time, tracked by tokens, a start time and the port it was made on.
 */
#include "serial/TDaVevureRez.h"

#include <iterator>

#include "platform/System.h"
#include "serial/SerialReports.h"
#include "serial/TVoDiviVuvovi.h"

using namespace platform::comm;
using platform::CommSlot;

namespace {

// Report levels passed as Noise to ReportError; a report reaches the handler only when its level
// is at most fErrorNoise.
constexpr std::uint8_t kError = 0;
constexpr std::uint8_t kWarning = 1;
constexpr std::uint8_t kMessage = 2;

// Closing waits this long for the worker to go idle, destruction for it to end.
constexpr int kIdleChecks = 20;
constexpr auto kIdleCheckPeriod = std::chrono::milliseconds(75);
constexpr int kEndChecks = 5;
constexpr auto kEndCheckPeriod = std::chrono::milliseconds(250);
// The slice in which the destruction waits serve the worker's hand-overs before they check again.
constexpr auto kServeSlice = std::chrono::milliseconds(5);

// The port's time-outs with reads that return at once with what has arrived and a write
// bounded by `write_total` ms (0: unbounded).
platform::CommTimeouts ImmediateReads(platform::CommPort& port, std::uint32_t write_total) {
  // Starts from the port's current time-outs; a failure of this call is ignored, and the fields
  // below are set regardless.
  platform::CommTimeouts timeouts;
  port.GetCommTimeouts(timeouts);
  timeouts.ReadIntervalTimeout = 0xFFFFFFFF;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  // ApplyCommState passes 0 here; SendData passes a bound sized to its data.
  timeouts.WriteTotalTimeoutConstant = write_total;
  return timeouts;
}

// The handle of a closed port: every call fails as on an invalid handle.
class ClosedCommPort final : public platform::CommPort {
 public:
  std::uint32_t SetupComm(std::uint32_t, std::uint32_t) override { return Invalid(); }
  std::uint32_t GetCommState(platform::CommDcb&) override { return Invalid(); }
  std::uint32_t SetCommState(const platform::CommDcb&) override { return Invalid(); }
  std::uint32_t GetCommTimeouts(platform::CommTimeouts&) override { return Invalid(); }
  std::uint32_t SetCommTimeouts(const platform::CommTimeouts&) override { return Invalid(); }
  std::uint32_t SetCommMask(std::uint32_t) override { return Invalid(); }
  std::uint32_t WaitCommEvent(std::uint32_t&) override { return Invalid(); }
  std::uint32_t ReadFile(void*, std::uint32_t, std::uint32_t&) override { return Invalid(); }
  std::uint32_t WriteFile(const void*, std::uint32_t, std::uint32_t&) override { return Invalid(); }
  std::uint32_t GetOverlappedResult(CommSlot, std::uint32_t&) override { return Invalid(); }
  // Returns 0, so resetting an operation slot of a closed port is not reported as a failure.
  std::uint32_t ResetOverlapped(CommSlot) override { return 0; }
  std::uint32_t WaitForSlots(std::initializer_list<CommSlot>, std::uint32_t) override {
    // A failed wait, never 0, so a waiter never takes it for a signalled slot.
    return platform::kWaitFailed;
  }
  std::uint32_t ClearCommError(std::uint32_t&, platform::CommStat&) override { return Invalid(); }
  std::uint32_t GetCommModemStatus(std::uint32_t&) override { return Invalid(); }
  std::uint32_t EscapeCommFunction(std::uint32_t) override { return Invalid(); }
  std::uint32_t SetCommBreak() override { return Invalid(); }
  std::uint32_t ClearCommBreak() override { return Invalid(); }
  std::uint32_t PurgeComm(std::uint32_t) override { return Invalid(); }
  std::uint32_t CloseHandle() override { return Invalid(); }

 private:
  static std::uint32_t Invalid() { return platform::InvalidHandleError(); }
};

// Microseconds per character by baud rate, ascending.
struct CharTime {
  std::uint32_t baud;
  std::uint32_t micros;
};
// XTODefault keeps the last row whose baud is at most the rate, so the rows must stay in ascending
// order.
constexpr CharTime kCharTimes[] = {
    {75, 150000}, {110, 100000}, {134, 82000}, {300, 37000}, {600, 18000}, {1200, 9000},
    {2400, 4500}, {4800, 2300},  {9600, 1100}, {14400, 760}, {19200, 570}, {38400, 290},
    {56000, 200}, {57600, 190},  {115200, 95}, {128000, 85}, {256000, 43},
};

}  // namespace

std::string ComPortDevicePath(const ByteString& name) {
  return platform::DevicePath(name);
}

// ---------------------------------------------------------------------------------------
// Construction and destruction

TDaVevureRez::TDaVevureRez(TObject* AOwner, platform::MainLoop& loop,
                           platform::CommPortFactory& ports)
    : fOwner(AOwner), fLoop(loop), fPorts(ports) {
  Platform = platform::OsVersion();
  // The completion signals of the three operation slots belong to the opened port, so
  // there is nothing to prepare for them here.
  WorkThread = std::make_unique<TVoDiviVuvovi>(*this);
}

TDaVevureRez::~TDaVevureRez() {
  // Set first: from here ReportError drops every report, Listeners sets no report bits, and
  // AwaitWorker serves hand-overs while it waits.
  ShutdownInProgress = true;
  // Closes the port if it is open; with false nothing is reopened.
  SwitchPort(false);
  WorkThread->Terminate();
  // A bounded wait, 5 x 250 ms, for the worker to flag its termination.
  AwaitWorker([&] { return WorkThreadIsTerminated.load(); }, kEndChecks, kEndCheckPeriod);
  while (!WorkThread->Ended()) AwaitWorker([&] { return WorkThread->Ended(); }, 1, kServeSlice);
  // Reached only once Ended() is true, so the worker object is not destroyed while its thread
  // runs.
  WorkThread.reset();
  WorkThreadTerminated();
  // The operation slots went with the port; the clusters go with the list.
}

int TDaVevureRez::AwaitWriteEnd(platform::CommPort& port) {
  const auto period = static_cast<std::uint32_t>(kIdleCheckPeriod.count());
  const auto start = std::chrono::steady_clock::now();
  // The same bound as the later worker wait: 20 x 75 ms = 1500 ms.
  const auto end = start + kIdleChecks * kIdleCheckPeriod;
  while (fSendInProgress && std::chrono::steady_clock::now() < end)
    if (port.WaitForSlots({CommSlot::Write}, period) == 0) break;
  // Counts the elapsed checks, rounded down: a write that ends after 160 ms gives 160 / 75 = 2,
  // which leaves 18 checks for the worker wait.
  return static_cast<int>((std::chrono::steady_clock::now() - start) / kIdleCheckPeriod);
}

void TDaVevureRez::WorkThreadTerminated() {
  WorkThreadIsRunning = false;
}

// Waits at most `checks` x `period` for `done`. During destruction the waits also serve
// hand-overs: every relay does nothing then, and a worker caught in one could not end
// otherwise.
void TDaVevureRez::AwaitWorker(const std::function<bool()>& done, int checks,
                               std::chrono::milliseconds period) {
  // Each round tests done first, so a condition that is already true costs no wait, and checks of
  // 0 returns at once.
  for (int i = 0; i < checks && !done(); ++i) {
    if (!ShutdownInProgress) {
      // Outside destruction, the worker's WaitFor limits each round to one period.
      WorkThread->WaitFor(done, period);
      continue;
    }
    const auto end = std::chrono::steady_clock::now() + period;
    while (!done() && std::chrono::steady_clock::now() < end) {
      // Runs pending hand-overs on this thread, since the worker may stay blocked in one until the
      // main thread serves it.
      fLoop.ServeSynchronize();
      WorkThread->WaitFor(done, kServeSlice);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Reports

void TDaVevureRez::ReportError(std::uint32_t Place, std::uint32_t Code, const ByteString& Msg,
                               std::uint8_t Noise) {
  // A report is dropped in three cases: during destruction, when its level is above the threshold,
  // or when there is no handler. With fErrorNoise 1, a kMessage report (level 2) is dropped.
  if (ShutdownInProgress || Noise > fErrorNoise || !OnProcessError) return;
  OnProcessError(fOwner, Place, Code, Msg, Noise);
}

std::uint32_t TDaVevureRez::EventBit(TNotifyEvent TDaVevureRez::*Event) {
  // Finds the event's slot by its member pointer: OnWriteDone, at index 12, gives 0x1000, and a
  // member not in kEvents gives 0.
  for (std::size_t i = 0; i < std::size(kEvents); ++i)
    if (kEvents[i] == Event) return 1u << i;
  return 0;
}

std::uint32_t TDaVevureRez::Listeners() const {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < std::size(kEvents); ++i)
    if (this->*kEvents[i]) bits |= 1u << i;
  // The report bits use the same filters as ReportError: with fErrorNoise 1 and a handler, levels
  // 0 and 1 set bits 13 and 14, and the default of 255 sets all three.
  if (OnProcessError && !ShutdownInProgress) {
    for (std::uint8_t noise = 0; noise <= 2; ++noise)
      if (noise <= fErrorNoise) bits |= ReportBit(noise);
  }
  return bits;
}

std::shared_ptr<platform::CommPort> TDaVevureRez::Port() const {
  // Made on first use and shared by every component in the process; the class has no fields.
  static const auto closed = std::make_shared<ClosedCommPort>();
  // Loaded once, so the returned pointer keeps the port alive even if hComPort is cleared in the
  // meantime.
  auto port = hComPort.load();
  return port ? port : closed;
}

// ---------------------------------------------------------------------------------------
// Opening and closing

void TDaVevureRez::SwitchPort(bool Activate) {
  // Any open port is closed first, both for a plain close and for a reopen such as the one
  // SetComPort asks for.
  if (fActive) {
    ReportError(report::kSerialDeaktivierung, 0, "Meldung: starte Deaktivierung des Ports",
                kMessage);
    // Held for the whole closing, so the same port object is used after hComPort is cleared.
    const auto port = Port();
    // The handler mask is taken before fClosing is set, so the worker's Unheard never pairs the
    // flag with a mask from an earlier closing.
    fClosingListeners = Listeners();
    fClosing = true;
    if (const std::uint32_t error = port->SetCommMask(0))
      ReportError(report::kSerialDeaktivieren, error, "Fehler: beim Deaktivieren der ComPorts",
                  kError);
    // From here on, the modem-output setters and the queue purges that test fActive leave the port
    // alone.
    fActive = false;
    // A write ends when its bytes have left; the purge below would throw away what is
    // still queued. Waited for here, not through the worker, which cannot collect the
    // write while this runs inside one of its hand-overs.
    const int checks_left = kIdleChecks - AwaitWriteEnd(*port);
    // Inside one of the worker's own hand-overs (a handler that ends the line, as the
    // flasher does at the end of a run) the worker cannot go idle before this returns:
    // waiting would only freeze the program for the whole bound and end in a warning.
    const bool worker_waits_for_us = fInHandOver > 0;
    // Waits only for the checks the write did not use, so the two waits together stay within 20 x
    // 75 ms.
    if (!worker_waits_for_us)
      AwaitWorker([&] { return !WorkThreadIsRunning; }, checks_left, kIdleCheckPeriod);
    // Cleared before the warning and the purge, so Unheard stops skipping hand-overs as soon as
    // the wait is over.
    fClosing = false;
    // Inside a hand-over the worker is known to be busy, so no warning is given.
    if (WorkThreadIsRunning && !worker_waits_for_us)
      ReportError(report::kSerialThreadLaeuft, 0, "Warnung: Thread läuft noch", kWarning);
    if (const std::uint32_t error =
            port->PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
      ReportError(report::kSerialQueuesLoeschen, error, "Fehler: löschen der Queues", kError);
    if (const std::uint32_t error = port->EscapeCommFunction(CLRDTR))
      ReportError(report::kSerialDTRLoeschen, error, "Fehler: DTR löschen", kError);
    if (const std::uint32_t error = port->EscapeCommFunction(CLRRTS))
      ReportError(report::kSerialRTSLoeschen, error, "Fehler: RTS löschen", kError);
    // Recorded as cleared even when the calls above failed.
    fDTRState = false;
    fRTSState = false;
    // The handle is forgotten first, so that the worker takes what follows for the
    // closing it is.
    hComPort.store(nullptr);
    // Closes through the held pointer; the object itself is released when its last holder lets it
    // go.
    if (const std::uint32_t error = port->CloseHandle())
      ReportError(report::kSerialSchliessen, error, "Fehler: Schliessen des Ports", kError);
    // A write completion held back during the closing is handed over now.
    WorkThread->Wake();
  }

  if (Activate) {
    // Also reached after a close during a reopen; with Activate false the method ends once the
    // close is done.
    ReportError(report::kSerialNeustart, 0, "Meldung: starte Port wieder", kMessage);
    std::uint32_t error = 0;
    // On failure the factory fills in the error code, which is reported, and fActive stays false.
    auto port = fPorts.Open(ComPortDevicePath(fComPort), error);
    if (!port) {
      ReportError(report::kSerialOeffnen, error, "Fehler: Port Neustart", kError);
      return;
    }
    // Published before the setup calls, so that Port() inside them returns this port.
    hComPort.store(port);
    // Set before SetDTRState and SetRTSState, because both act only while the port is active.
    fActive = true;
    if (const std::uint32_t e = port->SetupComm(fRxQueueSize, fTxQueueSize))
      ReportError(report::kSerialQueuesizeOeffnen, e, "Fehler: setzen der Queuesize", kError);
    // Sends the whole line description, including the XON and XOFF limits derived from
    // fRxQueueSize.
    ApplyCommState();
    SetDTRState(true);
    SetRTSState(true);
    // The event mask comes last, once the line is set up; the worker is woken after it.
    SetEventMask();
    WorkThread->Wake();
  }
}

void TDaVevureRez::SetEventMask() {
  if (const std::uint32_t error = Port()->SetCommMask(EV_ALL))
    ReportError(report::kSerialEventMaske, error, "Fehler: setzen CommEventMask", kError);
}

void TDaVevureRez::ResetOverlapped(CommSlot Slot) {
  if (const std::uint32_t error = Port()->ResetOverlapped(Slot))
    ReportError(report::kSerialOverlappedReset, error, "Fehler: Resetten eines Overlapped Events",
                kError);
}

void TDaVevureRez::SetActive(bool Value) {
  // Only a change opens or closes the port; setting the current state does nothing.
  if (Value != fActive) SwitchPort(Value);
}

void TDaVevureRez::SetComPort(const ByteString& Value) {
  if (Value == fComPort) return;
  fComPort = Value;
  // Reopens under the new name only while open; a closed component keeps the name for the next
  // opening.
  SwitchPort(fActive);
}

// ---------------------------------------------------------------------------------------
// Line settings

void TDaVevureRez::ApplyCommState() {
  const auto port = Port();
  platform::CommDcb dcb;
  // Read first so that DCB fields not set below keep the driver's values; if the read fails,
  // neither the time-outs nor the state are written.
  if (const std::uint32_t error = port->GetCommState(dcb)) {
    ReportError(report::kSerialCommStateLesen, error, "Fehler: auslesen DCB von CommState", kError);
    return;
  }
  dcb.BaudRate = fBaudRate;
  // Binary mode is always on; the other flag bits are rebuilt from the properties each time, so a
  // cleared property clears its bit.
  std::uint32_t flags = DCB_BINARY;
  if (fParityType != 0) flags |= DCB_PARITY;
  if (fParityErrorReplacement) flags |= DCB_ERROR_CHAR;
  // FlowControl is taken as raw flag bits and ORed in without a check.
  flags |= static_cast<std::uint32_t>(fFlowControl);
  if (fStripNullChars) flags |= DCB_NULL;
  dcb.Flags = flags;
  dcb.Parity = fParityType;
  dcb.ErrorChar = fParityErrorChar;
  dcb.EvtChar = fEventChar;
  dcb.StopBits = fStopBits;
  dcb.ByteSize = fDataBits;
  dcb.XonChar = fXONChar;
  dcb.XoffChar = fXOFFChar;
  // Limits in bytes from a percentage of the receive queue: with the defaults, 4096 x 33 / 100 =
  // 1351.
  dcb.XonLim = static_cast<std::uint16_t>(fRxQueueSize * fXONLimDiv / 100);
  dcb.XoffLim = static_cast<std::uint16_t>(fRxQueueSize * fXOFFLimDiv / 100);
  dcb.EofChar = 0;

  // The time-outs go before the line state, with an unbounded write; if setting them fails, that
  // is reported and the state is still set.
  if (const std::uint32_t error = port->SetCommTimeouts(ImmediateReads(*port, 0)))
    ReportError(report::kSerialCommTimeouts, error, "Fehler: setzen von CommTimeout", kError);
  if (const std::uint32_t error = port->SetCommState(dcb))
    ReportError(report::kSerialCommStateSetzen, error, "Fehler: beim setzen der DCB-Struktur",
                kError);
}

void TDaVevureRez::XTODefault() {
  // Kept when the rate is below every row, for example at 50 baud.
  std::uint32_t micros = 1100;
  for (const CharTime& row : kCharTimes)
    if (row.baud <= fBaudRate) micros = row.micros;
  SetRTOCharDelayTime(micros);
  SetWTOCharDelayTime(micros);
}

// Each setter skips an unchanged value, stores the new one and resends the whole line description
// only while the port is open; a closed port gets it at the next opening.
#define FLASHER_REAPPLYING_SETTER(Name, Type) \
  void TDaVevureRez::Set##Name(Type Value) {  \
    if (Value == f##Name) return;             \
    f##Name = Value;                          \
    if (fActive) ApplyCommState();            \
  }
FLASHER_REAPPLYING_SETTER(ParityType, std::uint8_t)
FLASHER_REAPPLYING_SETTER(ParityErrorChar, char)
FLASHER_REAPPLYING_SETTER(ParityErrorReplacement, bool)
FLASHER_REAPPLYING_SETTER(StopBits, std::uint8_t)
FLASHER_REAPPLYING_SETTER(DataBits, std::uint8_t)
FLASHER_REAPPLYING_SETTER(XONChar, char)
FLASHER_REAPPLYING_SETTER(XOFFChar, char)
FLASHER_REAPPLYING_SETTER(FlowControl, std::int32_t)
FLASHER_REAPPLYING_SETTER(StripNullChars, bool)
FLASHER_REAPPLYING_SETTER(EventChar, char)
#undef FLASHER_REAPPLYING_SETTER

void TDaVevureRez::SetBaudRate(std::uint32_t Value) {
  if (Value == fBaudRate) return;
  fBaudRate = Value;
  // With XTOAuto on, the per-character times follow the new rate before the line is reapplied.
  if (fXTOAuto) XTODefault();
  if (fActive) ApplyCommState();
}

void TDaVevureRez::SetLimDiv(std::uint8_t& field, std::uint8_t Value, std::uint32_t place,
                             const char* warning) {
  // The compare comes before the clip: with the field at 100, a request of 150 still passes, is
  // reported and reapplies 100.
  if (Value == field) return;
  if (Value > 100) {
    // The report carries the requested value as its code.
    ReportError(place, Value, warning, kWarning);
    Value = 100;
  }
  field = Value;
  if (fActive) ApplyCommState();
}

void TDaVevureRez::SetXONLimDiv(std::uint8_t Value) {
  SetLimDiv(fXONLimDiv, Value, report::kSerialXONLimDiv, "Warnung XONLimDiv wird auf 100 gesetzt");
}

void TDaVevureRez::SetXOFFLimDiv(std::uint8_t Value) {
  SetLimDiv(fXOFFLimDiv, Value, report::kSerialXOFFLimDiv,
            "Warnung XOFFLimDiv wird auf 100 gesetzt");
}

void TDaVevureRez::SetRTOCharDelayTime(std::uint32_t Value) {
  // Only stored; nothing here passes it to the port.
  if (Value != fRTOCharDelayTime) fRTOCharDelayTime = Value;
}

void TDaVevureRez::SetRTOExtraDelayTime(std::uint32_t Value) {
  if (Value != fRTOExtraDelayTime) fRTOExtraDelayTime = Value;
}

// SendData reads it each time it sizes a write bound.
void TDaVevureRez::SetWTOCharDelayTime(std::uint32_t Value) {
  if (Value == fWTOCharDelayTime) return;
  fWTOCharDelayTime = Value;
  if (fActive) ApplyCommState();
}

void TDaVevureRez::SetWTOExtraDelayTime(std::uint32_t Value) {
  if (Value != fWTOExtraDelayTime) fWTOExtraDelayTime = Value;
}

void TDaVevureRez::SetClusterSize(std::uint32_t Value) {
  // Stored as given, even when unchanged; no port call follows.
  fClusterSize = Value;
}

void TDaVevureRez::SetRxQueueSize(std::uint32_t Value) {
  if (Value == fRxQueueSize) return;
  fRxQueueSize = Value;
  // Both sizes are passed on each call, since SetupComm takes them together.
  if (const std::uint32_t error = Port()->SetupComm(fRxQueueSize, fTxQueueSize))
    ReportError(report::kSerialRxQueuesize, error, "Fehler: Kann nicht Queuesize setzen", kError);
}

void TDaVevureRez::SetTxQueueSize(std::uint32_t Value) {
  if (Value == fTxQueueSize) return;
  fTxQueueSize = Value;
  if (const std::uint32_t error = Port()->SetupComm(fRxQueueSize, fTxQueueSize))
    ReportError(report::kSerialTxQueuesize, error, "Fehler: Kann nicht Queuesize setzen", kError);
}

void TDaVevureRez::SetXTOAuto(bool Value) {
  if (Value == fXTOAuto) return;
  fXTOAuto = Value;
  // Turning it on recomputes both times at once; turning it off keeps the current ones.
  if (fXTOAuto) XTODefault();
}

void TDaVevureRez::SetErrorNoise(std::uint8_t Value) {
  fErrorNoise = Value;
}

void TDaVevureRez::SetReadRequest(bool Value) {
  fReadRequest = Value;
}

// ---------------------------------------------------------------------------------------
// Modem control outputs

void TDaVevureRez::SetModemOutput(bool& state, bool Value, const OutputChange& set,
                                  const OutputChange& clear) {
  // While closed, nothing is sent and the stored state stays unchanged.
  if (!fActive) return;
  const OutputChange& change = Value ? set : clear;
  if (const std::uint32_t error = Port()->EscapeCommFunction(change.function))
    ReportError(change.place, error, change.text, kError);
  state = Value;
}

void TDaVevureRez::SetRTSState(bool Value) {
  SetModemOutput(fRTSState, Value, {SETRTS, report::kSerialRTSSetzen, "Fehler: RTS setzen"},
                 {CLRRTS, report::kSerialRTSLoeschen, "Fehler: RTS löschen"});
}

void TDaVevureRez::SetDTRState(bool Value) {
  SetModemOutput(fDTRState, Value, {SETDTR, report::kSerialDTRSetzen, "Fehler: DTR setzen"},
                 {CLRDTR, report::kSerialDTRLoeschen, "Fehler: DTR löschen"});
}

void TDaVevureRez::SetBREAKState(bool Value) {
  // As with the modem outputs, a closed port leaves fBREAKState unchanged.
  if (!fActive) return;
  const auto port = Port();
  if (Value) {
    if (const std::uint32_t error = port->SetCommBreak())
      ReportError(report::kSerialBREAKSetzen, error, "Fehler: BREAK setzen", kError);
  } else {
    if (const std::uint32_t error = port->ClearCommBreak())
      ReportError(report::kSerialBREAKLoeschen, error, "Fehler: BREAK löschen", kError);
  }
  // Taken even when the call failed and was reported.
  fBREAKState = Value;
}

// ---------------------------------------------------------------------------------------
// Receive queue

TAxSerialCluster* TDaVevureRez::Head() {
  return RxDClusterList.empty() ? nullptr : RxDClusterList.front().get();
}

void TDaVevureRez::DropHead() {
  // Destroys the cluster, so its data must be copied out before this call.
  RxDClusterList.pop_front();
}

std::uint32_t TDaVevureRez::NextClusterSize() {
  const TAxSerialCluster* head = Head();
  // Gives 0 for an empty queue, the same as for an empty cluster; NextClusterCCError tells the two
  // apart.
  return head ? head->GetSize() : 0;
}

std::uint32_t TDaVevureRez::NextClusterCCError() {
  const TAxSerialCluster* head = Head();
  return head ? head->GetCCError() : kNoCluster;
}

ByteString TDaVevureRez::ReadNextCluster(std::uint32_t& Size, std::uint32_t& CCError) {
  TAxSerialCluster* head = Head();
  if (!head) {
    Size = 0;
    CCError = kNoCluster;
    return {};
  }
  // Error and size are read before DropHead destroys the cluster.
  CCError = head->GetCCError();
  Size = head->GetSize();
  ByteString data = head->GetDataAsString();
  DropHead();
  return data;
}

ByteString TDaVevureRez::ReadNextClusterAsString() {
  std::uint32_t size = 0;
  std::uint32_t error = 0;
  // Size and error are read and then discarded.
  return ReadNextCluster(size, error);
}

char* TDaVevureRez::ReadNextClusterAsPChar(char* Dest) {
  // A null Dest returns before the queue is looked at, so no cluster is lost.
  if (!Dest) return nullptr;
  TAxSerialCluster* head = Head();
  if (!head) return nullptr;
  head->GetDataAsPChar(Dest);
  DropHead();
  return Dest;
}

ByteString TDaVevureRez::ReadNextClusterAsHexString() {
  TAxSerialCluster* head = Head();
  if (!head) return {};
  ByteString hex = head->GetDataAsHexString();
  DropHead();
  return hex;
}

void TDaVevureRez::ClearRxDQueue() {
  if (!fActive) return;
  if (const std::uint32_t error = Port()->PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR))
    ReportError(report::kSerialRxDLeeren, error, "Fehler Leeren RxD Queue", kError);
}

void TDaVevureRez::ClearTxDQueue() {
  if (!fActive) return;
  if (const std::uint32_t error = Port()->PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR))
    ReportError(report::kSerialTxDLeeren, error, "Fehler Leeren TxD Queue", kError);
}

// ---------------------------------------------------------------------------------------
// Send path

void TDaVevureRez::SendData(const void* Data, std::uint32_t Size) {
  // A second write while one is outstanding is refused at message level, so with fErrorNoise below
  // 2 the refusal is silent and only an unchanged WriteToken() shows it.
  if (fSendInProgress) {
    ReportError(report::kSerialSendetNoch, 0,
                "Meldung: kann keine Daten senden, da SendInProgress gesetzt ist", kMessage);
    return;
  }
  const auto port = Port();
  // Write bound in ms: 100 bytes at 1100 µs per character give 100 x 1100 / 1000 = 110 ms, plus
  // 250 extra, which makes 360 ms.
  const std::uint32_t write_total = Size * fWTOCharDelayTime / 1000 + fWTOExtraDelayTime;
  // A failure to set the time-outs is reported, and the write is still made.
  if (const std::uint32_t error = port->SetCommTimeouts(ImmediateReads(*port, write_total)))
    ReportError(report::kSerialSendeTimeout, error, "Fehler: setzen CommTimeout", kError);
  BytesToWrite = Size;

  std::uint32_t written = 0;
  // The next token is committed only when the write is accepted, so a refused write leaves
  // WriteToken() unchanged.
  const std::uint32_t token = fWriteToken + 1;
  const std::uint32_t result = port->WriteFile(Data, Size, written);
  fWrittenBytes = written;
  // Completed at once: both tokens advance together, OnWriteDone runs before SendData returns, and
  // fSendInProgress stays false.
  if (result == 0) {
    fWriteToken = token;
    fWriteDoneToken = token;
    if (OnWriteDone) OnWriteDone(this);
  } else if (result == platform::kErrorIoPending) {
    LastErr = static_cast<std::int32_t>(platform::kErrorIoPending);
    WriteStartTime = fLoop.TickCount();
    fWriteToken = token;
    fWritePort.store(hComPort.load());
    fSendInProgress = true;
  } else {
    LastErr = static_cast<std::int32_t>(result);
    ReportError(report::kSerialDatenSchreiben, result, "Fehler: Datenschreiben", kError);
    ResetOverlapped(CommSlot::Write);
    fSendInProgress = false;
  }
}

void TDaVevureRez::SendString(const ByteString& S) {
  // An empty string sends nothing, so no token is used and no OnWriteDone follows.
  if (S.empty()) return;
  SendData(S.data(), static_cast<std::uint32_t>(S.size()));
}
