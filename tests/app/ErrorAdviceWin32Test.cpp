// The advice below an opening that failed, by the Windows error of CreateFileW.
// clang-format off
#include "app/ErrorAdvice.h"
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

TEST(WindowsAdvice, OpeningErrorsOfWindows) {
  // The port source is a fixed list, so the advice for a missing port can be compared word for
  // word: the ports are joined by ", " and closed with a full stop.
  const AdviceSources sources{[] { return std::vector<std::string>{"COM1", "COM3"}; }};
  struct Row {
    DWORD error;
    std::string advice;
  };
  // Each of these Windows errors has its own German hint, and the error name stays in the text; an
  // error with no hint, here ERROR_INVALID_PARAMETER, gives an empty string rather than a general
  // text.
  const Row rows[] = {
      {ERROR_ACCESS_DENIED,
       "Hinweis: COM7 ist von einem anderen Programm belegt (ein Terminalprogramm, ein "
       "anderer Flasher?): das Programm beenden und erneut flashen."},
      {ERROR_FILE_NOT_FOUND, "Hinweis: Den Port COM7 gibt es nicht. Vorhandene Ports: COM1, COM3."},
      {ERROR_GEN_FAILURE,
       "Hinweis: COM7 antwortet nicht: den USB-Adapter abziehen, wieder anstecken und "
       "erneut flashen."},
      {ERROR_INVALID_PARAMETER, ""},
  };
  // The error number is streamed after a failed expectation so that the mismatch names its row.
  for (const Row& row : rows)
    EXPECT_EQ(ErrorAdvice(RunResult::ErrorReport, 0x1138, row.error, "COM7", sources), row.advice)
        << row.error;
}
