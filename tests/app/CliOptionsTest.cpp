// The command-line flasher's options: what each argument list asks for, and the exact text
// of every usage error.
#include <gtest/gtest.h>

#include "app/CliOptions.h"

namespace {

// The outcome in one line: the action, the options of a run, or the exit status and the
// error text, whose usage text below is shown as "[usage]".
std::string Describe(const CliParse& parse) {
  // Each action other than Run collapses to one word or one error line, so only a run falls
  // through to print its options.
  switch (parse.action) {
    case CliParse::Action::Help:
      return "help";
    case CliParse::Action::Version:
      return "version";
    case CliParse::Action::List:
      return "list";
    case CliParse::Action::Error: {
      std::string text = parse.error;
      // A usage error ends in two newlines followed by the whole usage text. The text must be
      // strictly longer than that suffix before it is replaced, and the two newlines go with it:
      // "…--port is missing\n\n<usage>" becomes "…--port is missing [usage]". Errors about the
      // time limit end in a bare "\n" and keep it.
      const std::string usage = std::string("\n\n") + kCliUsage;
      if (text.size() > usage.size() && text.compare(text.size() - usage.size(), usage.size(),
                                                     usage) == 0)
        text.replace(text.size() - usage.size(), usage.size(), " [usage]");
      return "exit " + std::to_string(parse.exit_status) + ": " + text;
    }
    case CliParse::Action::Run:
      break;
  }
  const CliOptions& o = parse.options;
  std::string ports;
  // Ports are joined without a leading comma, in the order given: {"a", "b"} gives "a,b".
  for (const std::string& p : o.ports) ports += (ports.empty() ? "" : ",") + p;
  // The answer is tri-state: unset prints "-", true prints "yes" and false prints "no". The limit
  // prints as the raw count of the time limit.
  return "run " + ports + " file=" + o.file + " log=" + o.log +
         " answer=" + (!o.answer ? "-" : *o.answer ? "yes" : "no") +
         " limit=" + std::to_string(o.time_limit.count());
}

TEST(CliOptions, EachArgumentListHasItsOutcome) {
  // This is what a run shows when only --port is given: the default file, an empty log, no answer
  // and a limit of 300000.
  const std::string defaults = " file=.\\QF20.bin log= answer=- limit=300000";
  // Every error row shares this prefix: exit status 64 and the program name.
  const std::string e = "exit 64: VERidOvudida-cli: ";
  struct Row {
    std::vector<std::string> args;
    // An empty optional means the limit is unset. An empty string is set, and it fails like any
    // other value outside 1 to 300000.
    std::optional<std::string> test_limit;
    std::string outcome;
  };
  // The rows also show that a later --file wins, that a repeated --no is accepted, and that
  // "--port --list" takes --list as the path.
  const Row rows[] = {
      {{"--port", "/dev/ttyUSB0"}, {}, "run /dev/ttyUSB0" + defaults},
      {{"--port", "a", "--port", "b", "--file", "f.bin", "--log", "l", "--yes"}, {},
       "run a,b file=f.bin log=l answer=yes limit=300000"},
      {{"--no", "--file", "1", "--file", "2", "--no", "--port", "a"}, {},
       "run a file=2 log= answer=no limit=300000"},
      {{"--port", "--list"}, {}, "run --list" + defaults},
      {{"--port", "a", "--port", "a"}, {}, e + "port 'a' is given twice [usage]"},
      {{"--port", "a", "--yes", "--no"}, {}, e + "--yes and --no exclude each other [usage]"},
      {{}, {}, e + "--port is missing [usage]"},
      {{"--yes"}, {}, e + "--port is missing [usage]"},
      {{"--port"}, {}, e + "--port needs a path [usage]"},
      {{"--port", "a", "--file"}, {}, e + "--file needs a path [usage]"},
      {{"--port", "a", "--log"}, {}, e + "--log needs a path [usage]"},
      {{"--port", "a", "extra"}, {}, e + "unknown argument 'extra' [usage]"},
      {{"--port", "a", "-y"}, {}, e + "unknown argument '-y' [usage]"},
      // --version only alone; --help and --list act where they stand.
      {{"--version"}, "abc", "version"},
      {{"--port", "a", "--version"}, {}, e + "unknown argument '--version' [usage]"},
      {{"-h"}, {}, "help"},
      {{"--port", "a", "--help", "--bogus"}, "abc", "help"},
      {{"--bogus", "--help"}, {}, e + "unknown argument '--bogus' [usage]"},
      {{"--list", "--bogus"}, {}, "list"},
      {{"--port", "a", "--yes", "--no", "--list"}, {},
       e + "--yes and --no exclude each other [usage]"},
      // The test time limit: read only for good arguments.
      {{"--port", "a"}, "1", "run a file=.\\QF20.bin log= answer=- limit=1"},
      {{"--port", "a"}, "300000", "run a" + defaults},
      {{"--port", "a"}, "300001",
       e + "VERIDOVUDIDA_TEST_TIME_LIMIT_MS='300001' is not a whole number of milliseconds "
           "from 1 to 300000\n"},
      {{"--port", "a"}, "",
       e + "VERIDOVUDIDA_TEST_TIME_LIMIT_MS='' is not a whole number of milliseconds "
           "from 1 to 300000\n"},
      {{}, "abc", e + "--port is missing [usage]"},
  };
  for (const Row& row : rows) {
    std::string args;
    for (const std::string& a : row.args) args += " " + a;
    // The arguments and the limit are streamed so that a failing row names itself.
    EXPECT_EQ(Describe(ParseCommandLine(row.args, row.test_limit)), row.outcome)
        << args << (row.test_limit ? " with limit '" + *row.test_limit + "'" : "");
  }
}

}  // namespace
