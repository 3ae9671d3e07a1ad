// Settings persistence of the serial component in the file store, the Linux store of the
// per-user values: the stored text, and a store that is damaged or cannot be read.
#include <filesystem>

#include "tests/serial/SerialSettingsFixture.h"

namespace {
// An empty subclass, so these tests share the SerialSettings fixture under their own suite name.
class SerialSettingsFileStore : public SerialSettings {};
}  // namespace

TEST_F(SerialSettingsFileStore, EveryValueSurvivesTheFileStoreAsText) {
  settings_test::FileStorePair store;  // the reader as a later run of the program
  // RoundTrip is given the writer and the reader of the same file; the checks below then look at
  // the raw texts the reader finds.
  RoundTrip(store.writer, store.reader);

  // The texts as they stand in the store: decimal, flags, characters as one character.
  EXPECT_EQ(Stored(store.reader, kKey, "ComPort"), "/dev/serial/by-id/usb-Prüfgerät");
  // Numbers stand in decimal: four thousand million as plain digits, and a negative flow control
  // with its sign.
  EXPECT_EQ(Stored(store.reader, kKey, "BaudRate"), "4000000000");
  EXPECT_EQ(Stored(store.reader, kKey, "FlowControl"), "-5");
  // Flags stand as 1 or 0.
  EXPECT_EQ(Stored(store.reader, kKey, "ParityErrorReplacement"), "1");
  EXPECT_EQ(Stored(store.reader, kKey, "XTOAuto"), "0");
  // A zero character is stored as a one-character string holding the zero byte, not as an empty
  // string.
  EXPECT_EQ(Stored(store.reader, kKey, "XONChar"), std::string(1, '\0'));
  EXPECT_EQ(Stored(store.reader, kKey, "XOFFChar"), "\x0b");
  EXPECT_EQ(Stored(store.reader, kKey, "ParityErrorChar"), "ÿ");
  EXPECT_EQ(Stored(store.reader, kKey, "EventChar"), "ä");
  // The names in the order they stand in the section, with Active last.
  EXPECT_EQ(store.Names(kKey), (std::vector<std::string>{"ComPort",
                                             "BaudRate",
                                             "ParityType",
                                             "ParityErrorChar",
                                             "ParityErrorReplacement",
                                             "StopBits",
                                             "DataBits",
                                             "XONChar",
                                             "XOFFChar",
                                             "XONLimDiv",
                                             "XOFFLimDiv",
                                             "FlowControl",
                                             "StripNullChars",
                                             "EventChar",
                                             "RTOCharDelayTime",
                                             "RTOExtraDelayTime",
                                             "ClusterSize",
                                             "RxQueueSize",
                                             "TxQueueSize",
                                             "WTOCharDelayTime",
                                             "WTOExtraDelayTime",
                                             "XTOAuto",
                                             "RTSState",
                                             "DTRState",
                                             "BREAKState",
                                             "ErrorNoise",
                                             "Active"}));
  // The file is readable text: the character 11 is escaped, 255 is UTF-8.
  EXPECT_NE(store.scratch.Text().find("\"XOFFChar\"=sz:\"\\x0b\""), std::string::npos);
  // The character 255 stands in the file as its UTF-8 text.
  EXPECT_NE(store.scratch.Text().find("\"ParityErrorChar\"=sz:\"ÿ\""), std::string::npos);
}

TEST_F(SerialSettingsFileStore, DamagedOrUnreadableStoreGivesTheFailureReports) {
  settings_test::ScratchStore scratch;
  // The BaudRate value lacks its closing quote, so the file does not parse.
  scratch.SetText("[Software\\Quenzhal\\DaVevureRezDefaultSettings]\n\"BaudRate\"=sz:\"19200\n");
  platform::FileRegistry store(scratch.Path());
  com->SetRegistry(&store);
  // ErrorNoise is 0 before the read; finding it still 0 afterwards shows the failed read set no
  // value.
  com->SetErrorNoise(0);
  com->ReadSettings(kRegkey, kSubKey);
  com->WriteSettings(kRegkey, kSubKey);
  // One report from the failed read and one from the refused write.
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{0x1212, 0x1202}));
  // 9600 is the value from before the read; the 19200 on the damaged line is not taken.
  EXPECT_EQ(com->BaudRate(), 9600u);
  EXPECT_EQ(com->ErrorNoise(), 0);
  // Finding 19200 still in the text shows that the refused write did not replace the damaged file.
  EXPECT_NE(scratch.Text().find("19200"), std::string::npos) << "the damaged file is kept";

  // A folder where the file should be cannot be read.
  platform::FileRegistry folder(std::filesystem::path(scratch.Path()).parent_path().string());
  com->SetRegistry(&folder);
  reports.clear();
  com->ReadSettings(kRegkey, kSubKey);
  // A folder gives only the read report.
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{0x1212}));
}

TEST_F(SerialSettingsFileStore, ValuesOfAnotherTypeInTheFileStoreAreNoText) {
  settings_test::ScratchStore scratch;
  // BaudRate is stored as a dword, not as text.
  scratch.SetText(
      "[Software\\Quenzhal\\DaVevureRezDefaultSettings]\n"
      "\"ComPort\"=sz:\"ttyACM0\"\n"
      "\"BaudRate\"=dword:00,c2,01,00\n");
  platform::FileRegistry store(scratch.Path());
  com->SetRegistry(&store);
  com->SetErrorNoise(0);
  com->ReadSettings(kRegkey, kSubKey);
  // The text value in the same section is still read; the dword one is not, and it gives one
  // report.
  EXPECT_EQ(com->ComPort(), "ttyACM0");
  EXPECT_EQ(com->BaudRate(), 9600u);
  EXPECT_EQ(Reported(), (std::vector<std::uint32_t>{0x1212}));
}
