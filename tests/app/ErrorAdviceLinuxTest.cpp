// The advice on Linux for the errno of an opening (lock files, the processes under /proc),
// as the form's error boxes show it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/ErrorAdvice.h"
#include "tests/app/FormFixture.h"

using namespace form_test;
using platform::MessageKind;

namespace {
class AdviceOnLinux : public Form {};
}  // namespace

TEST_F(AdviceOnLinux, ErrorBoxesKeepTheirTextsAndAddOneLineOfAdvice) {
  // Lock files and processes of a scratch machine.
  const fs::path root = fs::temp_directory_path() / ("advice-" + std::to_string(getpid()));
  // Removes any tree left by an earlier run under the same process id.
  fs::remove_all(root);
  fs::create_directories(root / "lock");
  const std::string self = std::to_string(getpid());
  fs::create_directories(root / "proc" / self);
  std::ofstream(root / "proc" / self / "comm") << "minicom\n";
  // The lock file holds the PID right-aligned in ten characters: PID 12345 is written as five
  // spaces, "12345", then a newline.
  std::ofstream(root / "lock" / "LCK..ttyUSB3")
      << std::string(10 - self.size(), ' ') << self << "\n";
  fs::create_directories(root / "proc" / "4242" / "fd");
  std::ofstream(root / "proc" / "4242" / "comm") << "ModemManager\n";
  // Process 4242 holds ttyACM97 through fd 12, so the advice names it. No process holds ttyACM98,
  // so that advice names no holder.
  fs::create_symlink("/dev/ttyACM97", root / "proc" / "4242" / "fd" / "12");
  const AdviceSources sources{[this] { return machine_ports; }, (root / "lock").string(),
                              (root / "proc").string()};
  form->BoxAdvice = [&] { return ErrorAdvice(*form, sources); };

  const std::string kEnded = "Es ist ein Fehler aufgetreten, das Flashen wird beendet !\r";
  const std::string kModemManager =
      "ModemManager prüft neu angeschlossene ttyACM-Geräte einige Sekunden lang: kurz warten "
      "oder ModemManager beenden (sudo systemctl stop ModemManager).";
  struct Row {
    std::string port;
    std::uint32_t error;  // of the opening; 0: the port opens
    std::string box;
  };
  // The code is the opening's errno in four hex digits: EACCES 13 gives 000D, EBUSY 16 gives 0010,
  // EIO 5 gives 0005. The row with 0 registers no failure and still shows code 0002 with the list
  // of existing ports. EIO gets no advice line.
  const Row rows[] = {
      {"ttyUSB0", EACCES,
       kEnded + "Ort:1138, Code:000D, Art:00\rHinweis: Keine Berechtigung für /dev/ttyUSB0. Den "
                "Benutzer in die Gruppe \"dialout\" aufnehmen (sudo usermod -aG dialout $USER) "
                "und sich neu anmelden."},
      {"/dev/ttyUSB7", 0,
       kEnded + "Ort:1138, Code:0002, Art:00\rHinweis: Den Port /dev/ttyUSB7 gibt es nicht. "
                "Vorhandene Ports: /dev/ttyS0, /dev/ttyUSB0."},
      {"/dev/ttyUSB3", EBUSY,
       kEnded + "Ort:1138, Code:0010, Art:00\rHinweis: /dev/ttyUSB3 ist von \"minicom\" (PID " +
           self + ") belegt: das Programm beenden und erneut flashen."},
      {"/dev/ttyACM97", EBUSY,
       kEnded +
           "Ort:1138, Code:0010, Art:00\rHinweis: /dev/ttyACM97 ist von \"ModemManager\" "
           "(PID 4242) belegt. " +
           kModemManager},
      {"/dev/ttyACM98", EBUSY,
       kEnded +
           "Ort:1138, Code:0010, Art:00\rHinweis: /dev/ttyACM98 ist von einem anderen "
           "Programm belegt. " +
           kModemManager},
      {"/dev/ttyUSB1", EIO, kEnded + "Ort:1138, Code:0005, Art:00"},
  };
  for (const Row& row : rows) {
    messages.shown.clear();
    // Only rows with an error register a failure, for the device path that the port text maps to;
    // "ttyUSB0" maps to /dev/ttyUSB0.
    if (row.error) ports.FailOpen(ComPortDevicePath(row.port), row.error);
    view.port_text = row.port;
    form->FlashClick();
    // Each flash must show exactly one box.
    EXPECT_EQ(Boxes(), Strings{row.box}) << row.port;
  }

  // A device that does not answer: the link gives up, or the run's time runs out.
  const std::string kNoAnswer =
      "\rHinweis: Das Gerät antwortet nicht. Ist es eingeschaltet und "
      "im Flashmodus, und steckt das Kabel am gewählten Port?";
  messages.shown.clear();
  Start();
  // Place 0x3031 and code 3 give "Ort:3031, Code:0003" in the first box.
  form->RiVadaroverEza1ErrorAbortEvent(&Protocol(), 0x3031, 3, "x", 0);
  Protocol().OnErrorAbortEvent = nullptr;
  form->FlashClick();
  // Advancing by 300000 ms, the default limit, ends the second run. Its box is the time-out text
  // followed by the same advice.
  loop.Advance(std::chrono::milliseconds(300000));
  EXPECT_EQ(Boxes(), (Strings{kEnded + "Ort:3031, Code:0003, Art:00" + kNoAnswer,
                              std::string(flasher_text::kTimeOut) + kNoAnswer}));
  EXPECT_EQ(messages.shown[1].kind, MessageKind::Error);
  fs::remove_all(root);
}
