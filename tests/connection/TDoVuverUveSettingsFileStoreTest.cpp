// Settings persistence of the connection component in the file store, the Linux store of the
// per-user values: the stored text, and a store that is damaged or cannot be read.
#include <filesystem>

#include "tests/connection/ConnectionSettingsFixture.h"

namespace {
// An empty subclass that only gives the file-store cases their own suite name.
class ConnectionSettingsFileStore : public ConnectionSettings {};
}  // namespace

// The names come in the order WriteSettings writes them. RxDCharTime is stored under the name
// RxDCharDelayTime, astModem as 1, false as 0, and the text unchanged.
TEST_F(ConnectionSettingsFileStore, EveryValueSurvivesTheFileStoreInOrder) {
  settings_test::FileStorePair store;
  RoundTrip(store.writer, store.reader);
  EXPECT_EQ(store.Names(kKey), (Strings{"PCSchnittstelle", "AnschlussTyp", "Wahlverfahren", "RxDCharDelayTime",
                            "TeleNummer", "IniString", "MaxProtokollAnzahl", "TxDWaitSendTime",
                            "Active", "ResetModem"}));
  EXPECT_EQ(Stored(store.reader, kKey, "AnschlussTyp"), "1");
  EXPECT_EQ(Stored(store.reader, kKey, "IniString"), "ATX3 Prüfung");
  EXPECT_EQ(Stored(store.reader, kKey, "ResetModem"), "0");
}

TEST_F(ConnectionSettingsFileStore, FailingOrDamagedStoreGivesTheFailureReports) {
  // With this store the fourth name still holds a value and the fifth is absent, so the write
  // stops partway and yields a single report.
  settings_test::FailingAfter failing(4);
  line->SetRegistry(&failing);
  line->SetTeleNummer("112");
  line->WriteSettings(kRegkey, kSubKey);
  EXPECT_EQ(Stored(failing.tree, kKey, "RxDCharDelayTime"), "250");
  EXPECT_EQ(Stored(failing.tree, kKey, "TeleNummer"), "<missing>");
  // The event gives the place in decimal and the log gives it in hex: 8274 is 0x2052. The header
  // stays the direct one because the kind of line was never changed.
  EXPECT_EQ(events, (Strings{"ErrorTransmit 8274 Fehler beim Speichern der Einstellungen 0"}));
  EXPECT_EQ(line->ProtokollListe.back(),
            Message("Verbindung Direkt:", "2052", "Fehler beim Speichern der Einstellungen"));

  // A file that is not a settings file: loading and saving both report. Loading leaves TeleNummer
  // as it was, and saving does not overwrite the file.
  settings_test::ScratchStore scratch;
  scratch.SetText("this is no settings file\n");
  platform::FileRegistry damaged(scratch.Path());
  line->SetRegistry(&damaged);
  events.clear();
  line->ReadSettings(kRegkey, kSubKey);
  line->WriteSettings(kRegkey, kSubKey);
  // Both reports name the file and the damaged line.
  const std::string damage = ": " + scratch.Path() + ", Zeile 1, ist beschädigt";
  ASSERT_EQ(events.size(), 2u);
  // starts_with is used because only the start of each report, up to the damaged line, is fixed
  // here.
  EXPECT_TRUE(events[0].starts_with("ErrorTransmit 8290 Fehler beim Laden der Einstellungen" + damage))
      << events[0];
  EXPECT_TRUE(
      events[1].starts_with("ErrorTransmit 8274 Fehler beim Speichern der Einstellungen" + damage))
      << events[1];
  EXPECT_EQ(line->TeleNummer(), "112");
  EXPECT_EQ(scratch.Text(), "this is no settings file\n");
}
