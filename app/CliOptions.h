// The command-line flasher's options: what the arguments and the test environment ask for,
// read without touching a port, a file or the terminal.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The text of --help, and below every usage error.
extern const char* const kCliUsage;

struct CliOptions {
  std::vector<std::string> ports;  // each once, in the order given
  std::string file;                // the image file; the default name means the built-in ones
  std::string log;                 // "" writes no traffic log
  std::optional<bool> answer;      // --yes or --no; none asks on the terminal
  std::chrono::milliseconds time_limit;
};

struct CliParse {
  enum class Action { Run, Help, Version, List, Error };
  Action action = Action::Run;
  CliOptions options;  // for Run
  std::string error;   // for Error: the whole text for stderr
  int exit_status = 0;
};

// `args`: the arguments after the program's name. `test_time_limit`: the value of
// VERIDOVUDIDA_TEST_TIME_LIMIT_MS, if set; it is read only when the arguments are good.
CliParse ParseCommandLine(const std::vector<std::string>& args,
                          const std::optional<std::string>& test_time_limit = std::nullopt);
