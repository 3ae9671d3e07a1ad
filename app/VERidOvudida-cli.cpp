// The flasher on the command line: the same run as the window, for automation and for
// workshops without a desktop.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AnswerInput.h"
#include "app/CliOptions.h"
#include "app/ConsoleFrontEnd.h"
#include "app/ErrorAdvice.h"
#include "app/FlasherVersion.h"
#include "app/TZORurerizudor.h"
#include "connection/TDoVuverUve.h"
#include "util/PortText.h"
#include "platform/StdMainLoop.h"
#include "platform/System.h"
#include "protocol/TRiVadaroverEza.h"
#include "serial/TDaVevureRez.h"
#include "util/ComPortList.h"

namespace {

int ExitStatus(RunResult result) {
  switch (result) {
    case RunResult::Flashed: return 0;
    case RunResult::DeviceError: return 1;
    case RunResult::LeftWithoutWriting: return 2;
    case RunResult::TimeOut: return 3;
    case RunResult::ErrorReport: return 4;
    case RunResult::OtherAnswer: return 5;
    case RunResult::FileError: return 66;
    case RunResult::None: break;
  }
  return 70;
}

// One device's run: its own view, questions, component chain, time limit and verdict.
struct PortRun {
  std::string port;
  std::unique_ptr<ConsoleView> view;
  std::unique_ptr<ConsoleMessages> messages;
  std::unique_ptr<TZORurerizudor> form;
  bool ended = false;
  std::chrono::steady_clock::time_point started, sending_since, finished;
  bool sending_seen = false;
};

using Clock = std::chrono::steady_clock;

std::string Version(std::int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", v / 100, v % 100);
  return text;
}

// A verdict in a word or two, for the board and the summary.
std::string VerdictWord(RunResult result) {
  switch (result) {
    case RunResult::Flashed:
      return "geflasht";
    case RunResult::DeviceError:
      return "Gerät meldet Fehler";
    case RunResult::LeftWithoutWriting:
      return "nicht geschrieben";
    case RunResult::TimeOut:
      return "Zeitüberschreitung";
    case RunResult::ErrorReport:
      return "Fehler der Leitung";
    case RunResult::OtherAnswer:
      return "andere Antwort";
    case RunResult::FileError:
      return "Datei unbrauchbar";
    case RunResult::None:
      break;
  }
  return "kein Ergebnis";
}

// One line of the board: port, state, bar, blocks, rate and time left.
std::string BoardRow(PortRun& run, std::size_t port_width) {
  TZORurerizudor& form = *run.form;
  const auto now = Clock::now();
  std::string state;
  if (run.ended) {
    state = VerdictWord(form.LastResult());
  } else if (!form.Running()) {
    state = "wartet";
  } else if (form.Status() == TStatus::stStart) {
    state = "Erkennung";
  } else if (form.Status() == TStatus::stSenden) {
    state = "Senden";
  } else {
    state = "Abschluss";
  }
  if (form.Running() && form.Status() == TStatus::stSenden && !run.sending_seen) {
    run.sending_seen = true;
    run.sending_since = now;
  }
  const int total = form.BlockCount();
  const int sent = form.BlocksSent();
  constexpr int kBar = 24;
  const int filled = total > 0 ? sent * kBar / total : 0;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBar - filled), '-');
  std::string rate = "-";
  std::string left = "-";
  if (run.sending_seen && sent > 0) {
    const auto until = run.ended ? run.finished : now;
    const double seconds = std::chrono::duration<double>(until - run.sending_since).count();
    if (seconds > 0.2) {
      const double per_second = sent / seconds;
      char text[32];
      std::snprintf(text, sizeof text, "%.0f B/s", per_second * 64);
      rate = text;
      if (!run.ended) {
        const int remaining = static_cast<int>((total - sent) / per_second + 0.5);
        std::snprintf(text, sizeof text, "noch %d:%02d", remaining / 60, remaining % 60);
        left = text;
      }
    }
  }
  char line[256];
  std::snprintf(line, sizeof line, "%-*s  %-18s [%s] %4d/%-4d %10s  %s",
                static_cast<int>(port_width), run.port.c_str(), state.c_str(), bar.c_str(), sent,
                total, rate.c_str(), left.c_str());
  return line;
}

// The table at the end of several runs.
std::string Summary(const std::vector<std::unique_ptr<PortRun>>& runs, std::size_t port_width) {
  std::string table;
  char line[256];
  std::snprintf(line, sizeof line, "%-*s  %-3s  %-7s  %-11s  %-22s  %s\n",
                static_cast<int>(port_width), "Port", "HW", "vorher", "geschrieben", "Ergebnis",
                "Zeit");
  table += line;
  for (const auto& run : runs) {
    const TZORurerizudor& form = *run->form;
    const bool known = form.DeviceRevision() >= 0;
    const bool flashed = form.LastResult() == RunResult::Flashed;
    const std::int32_t written =
        form.HR() == THardwareRevision::hr0_M16CNA ? form.VersionHR0() : form.VersionHR1();
    const double seconds = std::chrono::duration<double>(run->finished - run->started).count();
    // The verdict column is counted in characters, not bytes.
    std::string verdict =
        VerdictWord(form.LastResult()) + " (" + std::to_string(ExitStatus(form.LastResult())) + ")";
    int width = 0;
    for (const char c : verdict) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    verdict += std::string(static_cast<std::size_t>(std::max(0, 22 - width)), ' ');
    std::snprintf(line, sizeof line, "%-*s  %-3s  %-7s  %-11s  %s  %.1f s\n",
                  static_cast<int>(port_width), run->port.c_str(),
                  known ? std::to_string(form.DeviceRevision()).c_str() : "-",
                  known ? Version(form.VersionAktuell()).c_str() : "-",
                  flashed ? Version(written).c_str() : "-", verdict.c_str(), seconds);
    table += line;
  }
  return table;
}

// The log file of `port` inside the folder `dir`: the port's path with its slashes as '_'.
std::string LogFileIn(const std::string& dir, const std::string& port) {
  std::string name = port;
  std::replace(name.begin(), name.end(), '/', '_');
  name.erase(0, name.find_first_not_of('_'));
  return dir + "/" + (name.empty() ? "port" : name) + ".log";
}

// The name first, as the port box lists it, then what the port is.
void ListPorts() {
  for (const std::string& p : GetComPortList()) {
    const std::string what = DescribePort(p);
    std::printf("%s%s%s\n", p.c_str(), what.empty() ? "" : "\t", what.c_str());
  }
}

// The runs of one call, one per port, on one loop: the terminal's board and the questions'
// desk are theirs together.
class Flashing {
 public:
  Flashing(const CliOptions& options, std::string executable)
      : options_(options),
        executable_(std::move(executable)),
        several_(options.ports.size() > 1),
        terminal_(PrepareConsole(stdout)) {
    for (const std::string& p : options_.ports) port_width_ = std::max(port_width_, p.size());
    // On a terminal every run has its line on the board, redrawn a few times a second.
    if (terminal_) {
      board_ = std::make_unique<ProgressBoard>(stdout);
      board_->SetSuspended([this] { return desk_.reading.load(); });
      redraw_ = loop_.CreateTimer(std::chrono::milliseconds(250));
      redraw_->OnTimer = [this] { board_->Draw(); };
    }
  }

  // Prepares the run of every port; the exit status when one cannot be prepared.
  std::optional<int> Prepare() {
    for (const std::string& port : options_.ports)
      if (!AddRun(port)) return 73;
    return std::nullopt;
  }

  // Starts every run and serves them to their ends; the exit status.
  int Run() {
    for (auto& run : runs_) {
      run->started = Clock::now();
      run->form->FlashClick();
      // The image file is the same for every port: one that cannot be used stops them all.
      if (run->form->LastResult() == RunResult::FileError) return ExitStatus(RunResult::FileError);
    }
    if (redraw_) {
      redraw_->Start();
      board_->Draw();
    }
    if (ended_ < runs_.size()) loop_.Run();
    if (redraw_) redraw_->Stop();
    return Finish();
  }

 private:
  bool AddRun(const std::string& port) {
    auto run = std::make_unique<PortRun>();
    PortRun& r = *run;
    r.port = port;
    r.view = std::make_unique<ConsoleView>(port, options_.file, stdout, terminal_);
    if (several_) {
      r.view->SetLabel(port);
      r.view->SetShowCaption(runs_.empty());
    }
    r.view->SetBoard(board_.get());
    r.view->SetDesk(&desk_);
    const std::string log_file =
        several_ && !options_.log.empty() ? LogFileIn(options_.log, port) : options_.log;
    if (!log_file.empty() && !r.view->OpenLog(log_file)) {
      std::fprintf(stderr, "VERidOvudida-cli: cannot write %s: %s\n", log_file.c_str(),
                   std::strerror(errno));
      return false;
    }
    r.messages = std::make_unique<ConsoleMessages>(loop_, *r.view, options_.answer,
                                                   platform::IsTerminal(stdin));
    r.messages->SetDesk(&desk_, [&r] { return r.form && !r.form->Running(); });
    TZORurerizudor::Setup setup{loop_,
                                *r.messages,
                                *r.view,
                                [] { return GetComPortList(); },
                                executable_,
                                MakeSerialPort,
                                options_.time_limit};
    // The other runs go on while one waits out its end.
    setup.end_wait_blocks = !several_;
    r.form = std::make_unique<TZORurerizudor>(setup);
    r.form->OnRunEnded = [this, &r](RunResult) { RunEnded(r); };
    if (board_) {
      board_->AddRow([&r, width = port_width_] { return BoardRow(r, width); });
    }
    runs_.push_back(std::move(run));
    return true;
  }

  void RunEnded(PortRun& r) {
    // The window adds this line to its box; here it goes to the error texts, above the
    // progress board and with the port's label like every other line.
    if (const std::string advice = ErrorAdvice(*r.form); !advice.empty())
      r.view->Print(stderr, advice);
    r.ended = true;
    r.finished = Clock::now();
    if (++ended_ == options_.ports.size()) loop_.Quit();
  }

  // The logs completed, the board left on the screen, the table of several runs; the
  // highest exit status of the runs.
  int Finish() {
    int status = 0;
    for (auto& run : runs_) {
      // What the run logged after the block transfer never reached the memo; keep it too.
      run->view->AppendToLog(run->form->DoVuverUve1().ProtokollListe);
      status = std::max(status, ExitStatus(run->form->LastResult()));
    }
    if (board_) board_->Finish();
    if (several_) {
      std::fputs(Summary(runs_, port_width_).c_str(), stdout);
      std::fflush(stdout);
    }
    return status;
  }

  const CliOptions& options_;
  const std::string executable_;
  const bool several_;
  platform::StdMainLoop loop_;
  const bool terminal_;
  std::size_t port_width_ = 4;
  std::unique_ptr<ProgressBoard> board_;
  std::unique_ptr<platform::Timer> redraw_;
  QuestionDesk desk_;
  std::vector<std::unique_ptr<PortRun>> runs_;
  std::size_t ended_ = 0;
};

// With several ports the --log path is a folder, made here when it does not exist.
bool MakeLogFolder(const CliOptions& options) {
  std::error_code error;
  if (options.ports.size() < 2 || options.log.empty() ||
      std::filesystem::create_directory(options.log, error) || !error)
    return true;
  std::fprintf(stderr, "VERidOvudida-cli: cannot create the folder %s: %s\n",
               options.log.c_str(), error.message().c_str());
  return false;
}

int Flash(const CliOptions& options, const std::string& executable) {
  if (!MakeLogFolder(options)) return 73;
  Flashing flashing(options, executable);
  if (const std::optional<int> failed = flashing.Prepare()) return *failed;
  return flashing.Run();
}

}  // namespace

int main(int argc, char** argv) {
  const char* test_limit = std::getenv("VERIDOVUDIDA_TEST_TIME_LIMIT_MS");
  const CliParse parse = ParseCommandLine(
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{},
      test_limit ? std::optional<std::string>(test_limit) : std::nullopt);
  switch (parse.action) {
    case CliParse::Action::Version:
      std::fputs(FlasherVersionText("VERidOvudida-cli").c_str(), stdout);
      return 0;
    case CliParse::Action::Help:
      std::fputs(kCliUsage, stdout);
      return 0;
    case CliParse::Action::List:
      ListPorts();
      return 0;
    case CliParse::Action::Error:
      std::fputs(parse.error.c_str(), stderr);
      return parse.exit_status;
    case CliParse::Action::Run:
      break;
  }
  return Flash(parse.options, platform::ExecutablePath(argc > 0 ? argv[0] : nullptr));
}
