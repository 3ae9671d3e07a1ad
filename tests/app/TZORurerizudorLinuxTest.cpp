// What the run logic shows of Linux: the texts of the file errors Linux gives (a link loop,
// memory that cannot be read, a file that only root may read).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/app/FormFixture.h"

using namespace form_test;
using platform::MessageKind;

namespace {
class FormOnLinux : public Form {};
}  // namespace

// The box speaks German whatever the cause; causes without a text of ours keep their number.
TEST_F(FormOnLinux, DeveloperFileErrorsInGerman) {
  const fs::path dir = fs::temp_directory_path() / ("deverr-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::create_symlink(dir / "loop", dir / "loop");
  { std::ofstream(dir / "locked.bin") << std::string(kImageSize, '\x01'); }
  chmod((dir / "locked.bin").c_str(), 0);
  const std::pair<std::string, std::string> rows[] = {
      // Memory that is not mapped cannot be read: the read fails with EIO.
      {"/proc/self/mem", "kann nicht gelesen werden:\rLesefehler des Datenträgers."},
      {(dir / "loop").string(), "kann nicht geöffnet werden:\rSystemfehler 40."},
      {(dir / "missing" / "x.bin").string(),
       "kann nicht geöffnet werden:\rDie Datei wurde nicht gefunden."},
      {(dir / "locked.bin").string(),
       "kann nicht geöffnet werden:\rKeine Berechtigung, die Datei zu lesen."},
  };
  for (const auto& [file, text] : rows) {
    messages.shown.clear();
    view.file_text = file;
    // Root reads every file: the locked one is tried as nobody.
    const bool as_nobody = geteuid() == 0 && file.find("locked") != std::string::npos;
    if (as_nobody) {
      ASSERT_EQ(seteuid(65534), 0);
    }
    form->FlashClick();
    if (as_nobody) {
      ASSERT_EQ(seteuid(0), 0);
    }
    ASSERT_EQ(messages.shown.size(), 1u) << file;
    EXPECT_EQ(messages.shown[0].text, "Die Datei \"" + file + "\" " + text);
    EXPECT_FALSE(form->Running());
  }
  fs::remove_all(dir);
}
