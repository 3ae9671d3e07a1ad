/*
 * Registers a pseudo-terminal's device under a chosen name in a folder of links and checks the
 * result through ListRegisteredPorts, the machine registry view and the file system. Each test
 * gets a fresh folder and pty pair from the fixture. A registration lasts while its object lives.
 * A link left by a process that died stays on disk but is not listed, and a later Create can
 * replace it. RegisteredPortsDir picks the folder from two environment variables.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/MachineRegistryLinux.h"
#include "platform/linux/PortRegistration.h"
#include "tests/support/PtyPair.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class Registrations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the process id and removed before use, so leftovers from an
    // earlier run with the same id cannot affect the counts below.
    dir_ = (fs::temp_directory_path() / ("ports-" + std::to_string(getpid()))).string();
    fs::remove_all(dir_);
    std::string error;
    pair_ = pty::Open({.keep_slave = false}, error);
    ASSERT_TRUE(pair_) << error;
    pts_ = pair_.SlavePath();
  }
  void TearDown() override {
    pair_.Close();
    fs::remove_all(dir_);
  }
  std::string dir_;
  pty::Pair pair_;
  std::string pts_;
};

}  // namespace

TEST_F(Registrations, LiveRegistrationIsListedAndOpensTheDevice) {
  std::string error;
  auto reg = PortRegistration::Create("MirbaZento-Simulator", pts_, error, dir_);
  ASSERT_TRUE(reg) << error;
  EXPECT_EQ(reg->Path(), dir_ + "/MirbaZento-Simulator");

  const auto ports = ListRegisteredPorts(dir_);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].path, reg->Path());
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps the
  // open from waiting on the line.
  const int fd = open(ports[0].path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isatty(fd));
  close(fd);

  // The machine view lists it in the serial map under its own name.
  auto view = ScanMachineRegistry({"/nonexistent", "/nonexistent", dir_});
  RegValue value;
  ASSERT_EQ(view->ReadValue(kSerialCommKey, "\\Device\\MirbaZento-Simulator", value),
            RegStatus::Ok);
  EXPECT_EQ(value.data, reg->Path());

  reg.reset();
  EXPECT_TRUE(ListRegisteredPorts(dir_).empty()) << "unregistered on destruction";
  EXPECT_FALSE(fs::exists(dir_ + "/MirbaZento-Simulator"));
}

TEST_F(Registrations, NameTakenByLiveProcessIsRefusedDeadOnesAreIgnoredAndReplaced) {
  std::string error;
  auto first = PortRegistration::Create("SIM", pts_, error, dir_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(PortRegistration::Create("SIM", pts_, error, dir_));
  EXPECT_NE(error.find("another process"), std::string::npos) << error;
  first.reset();

  // A process that registers and dies without cleaning up leaves its link behind.
  const pid_t child = fork();
  if (child == 0) {
    std::string child_error;
    auto leaked = PortRegistration::Create("SIM", pts_, child_error, dir_);
    _exit(leaked ? 0 : 1);  // no destructor runs
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The link outlives its process, yet listing skips it because its owner is dead.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/SIM"));
  EXPECT_TRUE(ListRegisteredPorts(dir_).empty()) << "a dead registration is not listed";

  auto again = PortRegistration::Create("SIM", pts_, error, dir_);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(ListRegisteredPorts(dir_).size(), 1u);
}

TEST_F(Registrations, BadNamesAndPathsAreRefused) {
  std::string error;
  // A name that reaches out of the folder is refused.
  EXPECT_FALSE(PortRegistration::Create("../evil", pts_, error, dir_));
  // So is a hidden name.
  EXPECT_FALSE(PortRegistration::Create(".hidden", pts_, error, dir_));
  EXPECT_FALSE(PortRegistration::Create("", pts_, error, dir_));
  // The device path must be absolute.
  EXPECT_FALSE(PortRegistration::Create("SIM", "relative/path", error, dir_));
  // A folder that cannot be made fails too, and every refusal leaves an explanation in error.
  EXPECT_FALSE(PortRegistration::Create("SIM", pts_, error, "/proc/no-such-place"));
  EXPECT_FALSE(error.empty());
}

TEST(RegisteredPortsDir, EnvironmentChoosesTheFolder) {
  // Values present at the start are put back at the end, and unset ones stay unset. The ports
  // variable wins over whatever XDG_RUNTIME_DIR holds. Without it the runtime folder is used, and
  // without both a per-user folder in /tmp.
  const char* old_ports = getenv("QUENZHAL_PORTS_DIR");
  const char* old_runtime = getenv("XDG_RUNTIME_DIR");
  const std::string saved_ports = old_ports ? old_ports : "";
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  setenv("QUENZHAL_PORTS_DIR", "/tmp/x-ports", 1);
  EXPECT_EQ(RegisteredPortsDir(), "/tmp/x-ports");
  unsetenv("QUENZHAL_PORTS_DIR");
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(RegisteredPortsDir(), "/run/user/1000/quenzhal-ports");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(RegisteredPortsDir(), "/tmp/quenzhal-ports-" + std::to_string(getuid()));
  if (old_ports) setenv("QUENZHAL_PORTS_DIR", saved_ports.c_str(), 1);
  if (old_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}
