/*
 * Runs one flash from the form: the constructor builds the serial port, connection and protocol
 * components in that order, binds the protocol's events to this form and creates the time-limit
 * and end-wait timers. FlashClick prepares a run and sends the entry message; in the start state a
 * received message leads to the version question and the queuing of every block, and the ready
 * events then send the finish message and end the run. Every ending passes through EndRun, which
 * acts only while running_ is set, so each run ends once.
 */
#include "app/TZORurerizudor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "connection/TDoVuverUve.h"
#include "platform/AsciiCase.h"
#include "platform/System.h"
#include "protocol/TAxProtokollCluster.h"
#include "protocol/TRiVadaroverEza.h"
#include "serial/TDaVevureRez.h"

using platform::MessageAnswer;
using platform::MessageKind;

namespace {
constexpr std::chrono::milliseconds kEndWait(8000);
}  // namespace

// A bare identification carries no revision, which TakeIdentification reads as revision 0;
// otherwise exactly three bytes follow: the revision, then the version as hundreds and units, so
// 1, 2, 5 gives revision 1, version 205.
std::optional<DeviceIdentification> ParseIdentification(const ByteString& message) {
  if (message == flasher_message::kIdentification) return DeviceIdentification{};
  if (message.size() != flasher_message::kIdentification.size() + 3 ||
      message.compare(0, flasher_message::kIdentification.size(),
                      flasher_message::kIdentification) != 0)
    return std::nullopt;
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint8_t>(message[flasher_message::kIdentification.size() + k]);
  };
  return DeviceIdentification{byte(0), byte(1) * 100 + byte(2)};
}

// The prefix and exactly one byte, the answer, returned as is.
std::optional<std::uint8_t> ParseFinalAnswer(const ByteString& message) {
  if (message.size() != flasher_message::kFinalAnswer.size() + 1 ||
      message.compare(0, flasher_message::kFinalAnswer.size(), flasher_message::kFinalAnswer) != 0)
    return std::nullopt;
  return static_cast<std::uint8_t>(message.back());
}

// Matches the developer executable's name ignoring ASCII case, with or without its last four
// characters.
bool IsDeveloperExecutable(const std::string& invoked_path) {
  const std::string name = platform::FileNamePart(invoked_path);
  const std::string develop = flasher_text::kDeveloperExe;
  return platform::EqualsIgnoreAsciiCase(name, develop) ||
         platform::EqualsIgnoreAsciiCase(name, develop.substr(0, develop.size() - 4));
}

TZORurerizudor::TZORurerizudor(const Setup& setup)
    : loop_(setup.loop),
      messages_(setup.messages),
      view_(setup.view),
      setup_(setup),
      MZData_(std::make_unique<TMZData>()),
      MZData2_(std::make_unique<TMZData>()) {
  MZData_->fill(0);
  MZData2_->fill(0);

  // The component chain, created in this order and bound as each is created.
  DaVevureRez1_ = setup_.make_serial(this, loop_);
  DaVevureRez1_->SetComPort("COM1");
  DaVevureRez1_->SetRTOExtraDelayTime(2);
  DaVevureRez1_->SetWTOExtraDelayTime(2);
  DaVevureRez1_->SetXTOAuto(false);
  DaVevureRez1_->SetErrorNoise(255);

  DoVuverUve1_ = std::make_unique<TDoVuverUve>(this, loop_);
  DoVuverUve1_->SetDaVevureRez(DaVevureRez1_.get());
  DoVuverUve1_->SetRxDCharTime(0);
  DoVuverUve1_->SetHearForConnect(false);
  DoVuverUve1_->SetResetModem(false);
  DoVuverUve1_->SetMaxProtokollAnzahl(0);

  RiVadaroverEza1_ = std::make_unique<TRiVadaroverEza>(this, loop_);
  RiVadaroverEza1_->SetDoVuverUve(DoVuverUve1_.get());
  RiVadaroverEza1_->SetProtokoll(TProtokoll::p3964R);
  RiVadaroverEza1_->SetWaitForAnswer3964R(2000);
  RiVadaroverEza1_->SetP3964RPExtryDelayTime(0);
  RiVadaroverEza1_->OnComWriteDone = [this](TObject* s) { RiVadaroverEza1ComWriteDone(s); };
  RiVadaroverEza1_->OnSuccessfulReadyEvent = [this](TObject* s) {
    RiVadaroverEza1SuccessfulReadyEvent(s);
  };
  RiVadaroverEza1_->OnDataRecieveEvent = [this](TObject* s) { RiVadaroverEza1DataRecieveEvent(s); };
  RiVadaroverEza1_->OnErrorAbortEvent = [this](TObject* s, std::uint32_t place, std::uint32_t code,
                                               const ByteString& msg, std::uint8_t noise) {
    RiVadaroverEza1ErrorAbortEvent(s, place, code, msg, noise);
  };

  // Time limit of a run, restarted by FlashClick; its firing ends the run as a time-out unless the
  // end wait is under way.
  Timer1_ = loop_.CreateTimer(setup_.time_limit);
  Timer1_->OnTimer = [this] { Timer1Timer(); };
  EndWait_ = loop_.CreateTimer(kEndWait);
  // Ends the run as flashed with the text set by the ready event, kEndWait (8 s) after it was
  // started.
  EndWait_->OnTimer = [this] { EndRun(RunResult::Flashed, MessageKind::Plain, SRText_); };

  FormCreate();
}

TZORurerizudor::~TZORurerizudor() {
  // The upper components refer to the lower ones: release them from the top.
  EndWait_.reset();
  Timer1_.reset();
  RiVadaroverEza1_.reset();
  DoVuverUve1_.reset();
  DaVevureRez1_.reset();
}

void TZORurerizudor::FormCreate() {
  std::string error;
  if (!LoadEmbeddedImage(kImageNameHR0, *MZData_, error) ||
      !LoadEmbeddedImage(kImageNameHR1, *MZData2_, error)) {
    Show(MessageKind::Error, error);
    return;
  }
  VersionAktuell_ = 0;
  VersionHR0_ = ImageVersion(*MZData_);
  VersionHR1_ = ImageVersion(*MZData2_);
  caption_ = std::string(flasher_text::kCaptionPrefix) + VersionText(*MZData_) + "/" +
             VersionText(*MZData2_);
  developer_mode_ = IsDeveloperExecutable(setup_.executable);
  if (developer_mode_) caption_ += flasher_text::kDeveloperSuffix;
  view_.SetCaption(caption_);
  view_.SetDeveloperControlsVisible(developer_mode_);

  const std::vector<std::string> ports =
      setup_.port_list ? setup_.port_list() : std::vector<std::string>{};
  int selected = -1;
  // Selects the first listed port equal to the serial component's port, "COM1" here, ignoring
  // ASCII case; -1 selects none.
  for (std::size_t i = 0; i < ports.size() && selected < 0; ++i)
    if (platform::EqualsIgnoreAsciiCase(ports[i], DaVevureRez1_->ComPort()))
      selected = static_cast<int>(i);
  view_.SetPorts(ports, selected);
}

namespace {

// The common causes in words of our own; the system's texts are English.
std::string FileErrorText(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "Die Datei wurde nicht gefunden.";
    case EACCES:
    case EPERM:
      return "Keine Berechtigung, die Datei zu lesen.";
    case EISDIR:
      return "Das ist ein Ordner, keine Datei.";
    case EIO:
      return "Lesefehler des Datenträgers.";
    default:
      return "Systemfehler " + std::to_string(err) + ".";
  }
}

}  // namespace

bool TZORurerizudor::LoadDeveloperFile(const std::string& name) {
  auto failed = [&](const char* what, int err) {
    Show(MessageKind::Error,
         "Die Datei \"" + name + "\" kann nicht " + what + " werden:\r" + FileErrorText(err));
    return false;
  };
  // Read-only: a write-protected image file is a perfectly good image file.
  std::FILE* file = platform::OpenForReading(name);
  if (!file) return failed("geöffnet", errno);
  auto image = std::make_unique<TMZData>();
  std::size_t got = 0;
  int err = 0;
  // fread may return fewer bytes than asked; reads go on until the image is full or a read returns
  // nothing, so a longer file has only its first kImageSize bytes used.
  while (got < kImageSize) {
    // Cleared before each read so that an errno left over from earlier is not taken as this read's
    // cause; EIO is used when the error sets none.
    errno = 0;
    const std::size_t n = std::fread(image->data() + got, 1, kImageSize - got, file);
    got += n;
    if (n == 0) {
      if (std::ferror(file)) err = errno != 0 ? errno : EIO;
      break;
    }
  }
  std::fclose(file);
  // A folder, for one, opens but cannot be read.
  if (err != 0) return failed("gelesen", err);
  if (got != kImageSize) {
    Show(MessageKind::Error, "Die Datei \"" + name + "\" ist zu kurz:\r" + std::to_string(got) +
                                 " Bytes statt " + std::to_string(kImageSize) + " Bytes.");
    return false;
  }
  *MZData_ = *image;
  *MZData2_ = *image;
  // The file replaces both images, so either revision gets it and the version question compares
  // against its version.
  VersionHR0_ = VersionHR1_ = ImageVersion(*MZData_);
  return true;
}

void TZORurerizudor::FlashClick() {
  if (running_) return;  // the button is disabled during a run
  // Per-run state: the first error report may end the run again, and revision 0 is assumed until
  // the device identifies itself.
  ErsterFehler_ = true;
  view_.SetPortEnabled(false);
  view_.SetFlashEnabled(false);
  SRText_.clear();
  HR_ = THardwareRevision::hr0_M16CNA;
  device_revision_ = -1;
  const std::string file = view_.FileNameText();
  // A file that cannot be used ends the attempt before the port is touched: running_ never gets
  // set, and the result goes to OnRunEnded directly, not through EndRun.
  if (file != flasher_text::kDefaultFile && !LoadDeveloperFile(file)) {
    view_.SetFlashEnabled(true);
    view_.SetPortEnabled(true);
    last_result_ = RunResult::FileError;
    if (OnRunEnded) OnRunEnded(last_result_);
    return;
  }
  running_ = true;
  DaVevureRez1_->SetComPort(view_.PortText());
  DoVuverUve1_->SetMaxProtokollAnzahl(10000);
  // A port that does not open is reported at once, and the report ends the run: then
  // nothing further may start.
  DoVuverUve1_->SetActive(true);
  if (!running_) return;
  // Read per run for the chosen port, and logged ahead of the traffic when known.
  latency_ = platform::ReadReceiveLatency(view_.PortText());
  if (latency_.kind != platform::ReceiveLatency::Kind::None)
    DoVuverUve1_->ProtokollListe.push_back(LatencyLogLine(latency_));
  RiVadaroverEza1_->SetActive(true);
  if (!running_) return;
  Timer1_->Restart();
  block_count_ = 0;
  Status_ = TStatus::stStart;
  RiVadaroverEza1_->SendeString(flasher_message::kEntry);
}

void TZORurerizudor::Timer1Timer() {
  // During the end wait the flash has succeeded; a time-out then must not turn it into a failure.
  if (end_waiting_) return;
  EndRun(RunResult::TimeOut, MessageKind::Error, flasher_text::kTimeOut);
}

void TZORurerizudor::FlashenBeenden() {
  // From here on the run is over: what the closing reports (a device that restarts as it
  // leaves flash mode is gone by now) is only logged, and nothing ends the run a second time.
  running_ = false;
  end_waiting_ = false;
  EndWait_->Stop();
  view_.SetFlashEnabled(true);
  view_.SetProgress(0);
  view_.SetPortEnabled(true);
  RiVadaroverEza1_->SetActive(false);
  DaVevureRez1_->SetActive(false);
  DoVuverUve1_->SetActive(false);
  AnsiStringList_.clear();
  Timer1_->Stop();
}

void TZORurerizudor::EndRun(RunResult result, MessageKind kind, const std::string& text) {
  // A time-out, an answer or a report delivered by the result box's loop, or raised while
  // the run closes, comes after the verdict.
  if (!running_) return;
  FlashenBeenden();
  last_result_ = result;
  // The box advice is asked for only when there is a box; it goes on its own line after a \r
  // break.
  const std::string advice = BoxAdvice && !text.empty() ? BoxAdvice() : std::string();
  if (!text.empty()) Show(kind, advice.empty() ? text : text + "\r" + advice);
  // Shown once in a box of its own and cleared by the exchange, so a later run that builds no
  // blocks shows none.
  if (!latency_advice_.empty()) Show(MessageKind::Plain, std::exchange(latency_advice_, {}));
  if (OnRunEnded) OnRunEnded(result);
}

void TZORurerizudor::Show(MessageKind kind, const std::string& text) {
  messages_.Show(kind, text);
}

void TZORurerizudor::BuildBlockList() {
  // The first image for hr0_M16CNA, the second otherwise; the latency advice is worked out from
  // these very blocks and the port's baud rate.
  AnsiStringList_ = ::BuildBlockList(HR_ == THardwareRevision::hr0_M16CNA ? *MZData_ : *MZData2_);
  block_count_ = static_cast<int>(AnsiStringList_.size());
  latency_advice_ = LatencyAdvice(latency_, DaVevureRez1_->BaudRate(), AnsiStringList_);
  view_.SetBlockCountCaption(std::to_string(block_count_));
}

std::string TZORurerizudor::VersionQuestion() const {
  char current[32];
  char images[64];
  // %2d pads, so version 205 reads " 2. 5 " and the images 310 and 311 read " 3.10 /  3.11 ".
  std::snprintf(current, sizeof current, " %2d.%2d ", VersionAktuell_ / 100, VersionAktuell_ % 100);
  std::snprintf(images, sizeof images, " %1d.%2d / %2d.%2d ", VersionHR0_ / 100, VersionHR0_ % 100,
                VersionHR1_ / 100, VersionHR1_ % 100);
  return std::string("Die Version") + current + " ihres Mirbazentos ist aktuell.\r" +
         "Soll trotzdem die Version" + images + "geschrieben werden ?";
}

void TZORurerizudor::RiVadaroverEza1DataRecieveEvent(TObject*) {
  // Messages that arrive after the run has ended belong to no run.
  while (running_ && !end_waiting_ && RiVadaroverEza1_->GetNextClusterSize() > 0) {
    std::uint32_t size = 0;
    const TAxProtokollCluster message(RiVadaroverEza1_->ReadNextCluster(size));
    switch (Status_) {
      case TStatus::stStart:
        // A false return stops the draining; the remaining messages stay unread.
        if (!TakeStartMessage(message.GetDataAsString())) return;
        break;
      case TStatus::stSenden:
        break;
      case TStatus::stNeustart:
        if (const auto answer = ParseFinalAnswer(message.GetDataAsString()))
          EndWithFinalAnswer(*answer);
        break;
    }
  }
}

bool TZORurerizudor::TakeStartMessage(const ByteString& message) {
  // Only an identification that names an unknown revision leaves flash mode here; an accepted one,
  // or any other message, goes on to the version question.
  if (const auto id = ParseIdentification(message); id && !TakeIdentification(*id)) {
    LeaveFlashMode();
    return false;
  }
  // Any other message here asks too, when an earlier run's version calls for it.
  if (!AskVersionQuestion()) return false;
  SendBlocks();
  return true;
}

bool TZORurerizudor::TakeIdentification(const DeviceIdentification& id) {
  if (id.revision) {
    // The version is stored before the revision is checked, so it stays set even for a refused
    // revision.
    VersionAktuell_ = id.version;
    device_revision_ = *id.revision;
    // Images exist for revisions 0 and 1 only.
    if (*id.revision > static_cast<std::uint8_t>(THardwareRevision::hr1_M16CN4)) return false;
    HR_ = static_cast<THardwareRevision>(*id.revision);
  } else {
    HR_ = THardwareRevision::hr0_M16CNA;
  }
  BuildBlockList();
  return true;
}

bool TZORurerizudor::AskVersionQuestion() {
  // Asks only when the device's version is not older than the image for its revision: device 205
  // against image 205 asks, 204 sends at once. Only FormCreate resets VersionAktuell_.
  if (VersionAktuell_ < ImageVersionForRevision()) return true;
  const MessageAnswer answer = messages_.Show(MessageKind::Confirmation, VersionQuestion());
  // The question's own loop may have seen the run end (time-out, error report).
  if (!running_) return false;
  // Any answer other than Ok declines, and the device is told to leave flash mode.
  if (answer == MessageAnswer::Ok) return true;
  LeaveFlashMode();
  return false;
}

void TZORurerizudor::SendBlocks() {
  // A send that ends the run at once (a write the port refuses) empties the list: by index,
  // and only while the run lasts.
  for (std::size_t i = 0; running_ && i < AnsiStringList_.size(); ++i) {
    RiVadaroverEza1_->SendeString(AnsiStringList_[i]);
    Status_ = TStatus::stSenden;
  }
}

void TZORurerizudor::LeaveFlashMode() {
  // A non-empty SRText_ marks the run as aborted: the ready event in the restart state then ends
  // it as left without writing, and BlocksSent reports 0.
  SRText_ = flasher_text::kAbort;
  RiVadaroverEza1_->SendeString(flasher_message::kLeave);
  Status_ = TStatus::stNeustart;
}

void TZORurerizudor::EndWithFinalAnswer(std::uint8_t answer) {
  switch (answer) {
    case flasher_message::kAnswerLeftWithoutWriting:
      EndRun(RunResult::LeftWithoutWriting, MessageKind::Plain, flasher_text::kLeftWithoutWriting);
      return;
    case flasher_message::kAnswerFlashed:
      EndRun(RunResult::Flashed, MessageKind::Plain, flasher_text::kFlashed);
      return;
    case flasher_message::kAnswerDeviceError:
      EndRun(RunResult::DeviceError, MessageKind::Plain, flasher_text::kDeviceError);
      return;
    default:
      // An unknown answer ends the run without a box; latency advice and OnRunEnded still follow.
      EndRun(RunResult::OtherAnswer, MessageKind::Plain, "");
      return;
  }
}

std::int32_t TZORurerizudor::ImageVersionForRevision() const {
  return HR_ == THardwareRevision::hr0_M16CNA ? VersionHR0_ : VersionHR1_;
}

int TZORurerizudor::BlocksSent() const {
  switch (Status_) {
    case TStatus::stStart:
      return 0;
    case TStatus::stNeustart:
      // In the restart state all blocks count as sent unless the run was aborted.
      return SRText_.empty() ? block_count_ : 0;
    case TStatus::stSenden:
      break;
  }
  // Blocks still queued are not sent yet: 40 blocks with 15 waiting give 25; the clamp keeps the
  // count within 0..block_count_ when the queue holds more than the blocks.
  const int waiting = static_cast<int>(RiVadaroverEza1_->ToSendListe.size());
  return std::clamp(block_count_ - waiting, 0, block_count_);
}

void TZORurerizudor::RiVadaroverEza1SuccessfulReadyEvent(TObject*) {
  if (!running_ || end_waiting_) return;
  switch (Status_) {
    case TStatus::stStart:
      break;
    case TStatus::stSenden:
      // All blocks are through: block mode is switched off before the finish message, and the
      // traffic so far goes to the view.
      RiVadaroverEza1_->SetP3964RPBlockModeSendRequest(false);
      RiVadaroverEza1_->SendeString(flasher_message::kFinish);
      view_.AppendLogLines(DoVuverUve1_->ProtokollListe);
      DoVuverUve1_->ProtokollListe.clear();
      Status_ = TStatus::stNeustart;
      break;
    case TStatus::stNeustart: {
      RunResult result = RunResult::LeftWithoutWriting;
      // An empty SRText_ means a finished write: either the end-wait timer ends the run later, or,
      // when the setup asks for blocking, the loop sleeps kEndWait and the run ends as flashed
      // here.
      if (SRText_.empty()) {
        SRText_ = flasher_text::kReadySuccess;
        if (!setup_.end_wait_blocks) {
          end_waiting_ = true;
          EndWait_->Start();
          break;
        }
        loop_.Sleep(kEndWait);
        result = RunResult::Flashed;
      }
      EndRun(result, MessageKind::Plain, SRText_);
      break;
    }
  }
}

void TZORurerizudor::RiVadaroverEza1ComWriteDone(TObject*) {
  if (!running_ || end_waiting_) return;
  if (Status_ == TStatus::stSenden && block_count_ > 0) {
    // Integer percent: 25 of 40 blocks gives 2500 / 40 = 62.
    view_.SetProgress(BlocksSent() * 100 / block_count_);
  } else if (Status_ == TStatus::stStart) {
    view_.SetProgress(0);
  }
}

void TZORurerizudor::RiVadaroverEza1ErrorAbortEvent(TObject*, std::uint32_t Place,
                                                    std::uint32_t Code, const ByteString&,
                                                    std::uint8_t Noise) {
  // Errors end the run at once; warnings and messages do not.
  if (Noise != 0 || !ErsterFehler_ || !running_ || end_waiting_) return;
  ErsterFehler_ = false;
  error_place_ = Place;
  error_code_ = Code;
  char details[64];
  // Place and code as at least four uppercase hex digits, e.g. place 0x1A shows as 001A; Art is
  // always 00, since only Noise 0 gets here.
  std::snprintf(details, sizeof details, "Ort:%4.4X, Code:%4.4X, Art:%2.2X", Place, Code, Noise);
  EndRun(RunResult::ErrorReport, MessageKind::Plain,
         std::string("Es ist ein Fehler aufgetreten, das Flashen wird beendet !\r") + details);
}

std::unique_ptr<TDaVevureRez> MakeSerialPort(TObject* owner, platform::MainLoop& loop) {
  return std::make_unique<TDaVevureRez>(owner, loop);
}
