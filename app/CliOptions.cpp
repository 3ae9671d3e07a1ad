/*
 * Turns the arguments into one CliParse: an action and, for Run, the collected options. The
 * arguments are walked once in order, returning at the first help, list or bad argument; the
 * checks that need every argument (a port given, the test time limit) follow the walk. Every
 * failure is an Error action with the program's name as prefix and status 64.
 */
#include "app/CliOptions.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/TZORurerizudor.h"

const char* const kCliUsage =
    "Usage: VERidOvudida-cli --port PATH [--port PATH]... [--file PATH] [--yes | --no]\n"
    "                        [--log PATH]\n"
    "\n"
    "Flashes the device on the serial port PATH with the firmware built into the program;\n"
    "with several ports, every device at once.\n"
    "\n"
    "  --port PATH   serial port of a device (e.g. /dev/ttyUSB0); --list shows the ports;\n"
    "                give it once per device\n"
    "  --file PATH   image file of 131072 bytes to write instead of the built-in images\n"
    "  --yes, --no   answer to the question whether a version that is not newer shall be\n"
    "                written; without either it is asked on the terminal, and declined\n"
    "                when there is no terminal\n"
    "  --log PATH    write the traffic log of the run to PATH; with several ports PATH is\n"
    "                a folder that gets one log per port\n"
    "  --list        list the serial ports and exit\n"
    "  --help        show this text\n"
    "  --version     show the version and those of the built-in images\n"
    "\n"
    "Exit status: 0 flashed, 1 the device reported an error, 2 left without writing,\n"
    "3 time-out, 4 an error report ended the run, 5 another final answer, 64 bad usage,\n"
    "66 the image file cannot be used, 70 the run ended without a result (internal fault),\n"
    "73 the --log file cannot be written. With several ports: 0 when every device was\n"
    "flashed, else the highest status of the runs.\n";

namespace {

constexpr int kUsageStatus = 64;

CliParse Outcome(CliParse::Action action) {
  CliParse parse;
  parse.action = action;
  return parse;
}

// Usage errors go through UsageError, which adds the usage text; the bad test time limit comes
// here directly and gets none.
CliParse Error(const std::string& text) {
  CliParse parse = Outcome(CliParse::Action::Error);
  parse.error = "VERidOvudida-cli: " + text;
  parse.exit_status = kUsageStatus;
  return parse;
}

CliParse UsageError(const std::string& problem) {
  return Error(problem + "\n\n" + kCliUsage);
}

// A run's time limit from the environment: a whole number of milliseconds from 1 up to the
// usual limit, so that no value can switch the limit off or stretch it.
std::optional<std::chrono::milliseconds> ParseTimeLimit(const std::string& text) {
  // Six digits at most keeps stoll clear of overflow, and the digit check refuses signs and
  // spaces: "007" gives 7, "-5" fails here and "0" fails the range check.
  if (text.empty() || text.size() > 6) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const long long ms = std::stoll(text);
  if (ms < 1 || ms > kRunTimeLimit.count()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

CliParse ParseCommandLine(const std::vector<std::string>& args,
                          const std::optional<std::string>& test_time_limit) {
  // Answered before anything else, whatever else the environment says.
  if (args.size() == 1 && args[0] == "--version") return Outcome(CliParse::Action::Version);
  // Starts from the built-in images' file name, no log, no answer and the full run time limit.
  CliOptions options{{}, flasher_text::kDefaultFile, {}, std::nullopt, kRunTimeLimit};
  // Options are taken in their order: --help and --list act where they stand, what stands
  // before them must be good.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the value whatever it is, so "--port --yes" names a port "--yes";
    // false when the option is the last argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    // "--help --bogus" shows the help, "--bogus --help" is a usage error.
    if (arg == "--help" || arg == "-h") {
      return Outcome(CliParse::Action::Help);
    } else if (arg == "--list") {
      return Outcome(CliParse::Action::List);
    } else if (arg == "--port") {
      std::string port;
      if (!value(port)) return UsageError("--port needs a path");
      // Exact, case-sensitive string comparison.
      if (std::find(options.ports.begin(), options.ports.end(), port) != options.ports.end())
        return UsageError("port '" + port + "' is given twice");
      options.ports.push_back(port);
    } else if (arg == "--file") {
      // A repeated --file or --log keeps the last value.
      if (!value(options.file)) return UsageError("--file needs a path");
    } else if (arg == "--log") {
      if (!value(options.log)) return UsageError("--log needs a path");
    } else if (arg == "--yes" || arg == "--no") {
      // Repeating the same answer is allowed; only opposite answers clash.
      if (options.answer && *options.answer != (arg == "--yes"))
        return UsageError("--yes and --no exclude each other");
      options.answer = arg == "--yes";
    } else {
      return UsageError("unknown argument '" + arg + "'");
    }
  }
  // Checked after the walk, so --help and --list need no port.
  if (options.ports.empty()) return UsageError("--port is missing");
  // Tests shorten the run's time limit; users never need to.
  if (test_time_limit) {
    const auto limit = ParseTimeLimit(*test_time_limit);
    if (!limit)
      return Error("VERIDOVUDIDA_TEST_TIME_LIMIT_MS='" + *test_time_limit +
                   "' is not a whole number of milliseconds from 1 to " +
                   std::to_string(kRunTimeLimit.count()) + "\n");
    options.time_limit = *limit;
  }
  CliParse parse = Outcome(CliParse::Action::Run);
  parse.options = std::move(options);
  return parse;
}
