// The fixture of the settings tests of the connection component: the store-independent cases and
// the file store's own (TDoVuverUveSettingsFileStoreTest.cpp).
#pragma once

#include <gtest/gtest.h>

#include "connection/TDoVuverUve.h"
#include "tests/support/FakePortFixture.h"
#include "tests/support/SettingsStores.h"

using Strings = std::vector<std::string>;

namespace {

// The key and sub key go to ReadSettings and WriteSettings together with kRegkey. kKey is the full
// path under which the tests then look up the stored names, and it ends in kSubKey.
constexpr const char* kSubKey = "DoVuverUveDefaultSettings";
constexpr const char* kKey = "Software\\Quenzhal\\DoVuverUveDefaultSettings";
// The time stamp as the log writes it for the fixed Clock set in Make, so that Message can build
// each expected report line character for character.
constexpr const char* kStamp = "08.12.20 13:45:01.123";

// The stored values of a line as one aggregate. The defaulted == compares member by member, so a
// single EXPECT_EQ in RoundTrip checks all ten. HearForConnect and AutoConnect are left out and
// checked separately.
struct Settings {
  int PCSchnittstelle, AnschlussTyp, Wahlverfahren;
  std::int32_t RxDCharTime;
  ByteString TeleNummer, IniString;
  std::int32_t MaxProtokollAnzahl, TxDWaitSendTime;
  bool Active, ResetModem;
  bool operator==(const Settings&) const = default;
};

// The enum values are cast to int so that Settings holds plain numbers and need not name the enum
// types.
inline Settings Of(const TDoVuverUve& l) {
  return {static_cast<int>(l.PCSchnittstelle()),
          static_cast<int>(l.AnschlussTyp()),
          static_cast<int>(l.Wahlverfahren()),
          l.RxDCharTime(),
          l.TeleNummer(),
          l.IniString(),
          l.MaxProtokollAnzahl(),
          l.TxDWaitSendTime(),
          l.Active(),
          l.ResetModem()};
}

// Builds a report line as the line logs it, always with code 0; for example, header "Verbindung
// über Modem:" and place "2051" give the line of a successful save.
inline std::string Message(const std::string& header, const std::string& place, const std::string& text) {
  return header + "Meldung   -" + kStamp + " :Fehler 0 Ort " + place + " Text: " + text;
}

class ConnectionSettings : public serial_test::FakePortFixture {
 protected:
  void SetUp() override {
    FakePortFixture::SetUp();
    com->SetErrorNoise(0);
    line = Make();
  }
  // The line is destroyed before the base tear-down, so it never outlives the serial component it
  // was given in Make.
  void TearDown() override {
    line.reset();
    FakePortFixture::TearDown();
  }

  // Every line made here gets the fixed clock and the same serial component, and records into the
  // shared events. RoundTrip's second line therefore reports into the same list as the first.
  std::unique_ptr<TDoVuverUve> Make() {
    auto l = std::make_unique<TDoVuverUve>(&owner, loop);
    l->Clock = [] { return platform::LocalDateTime{2020, 12, 8, 13, 45, 1, 123}; };
    l->SetDaVevureRez(com.get());
    l->OnConnectEvent = [this](TObject*) { events.push_back("Connect"); };
    l->OnDisconnectEvent = [this](TObject*) { events.push_back("Disconnect"); };
    l->OnErrorTransmitEvent = [this](TObject*, std::uint32_t place, std::uint32_t,
                                     const ByteString& msg, std::uint8_t noise) {
      events.push_back("ErrorTransmit " + std::to_string(place) + " " + msg + " " +
                       std::to_string(noise));
    };
    return l;
  }

  // On failure, ASSERT_TRUE in this void helper returns only from the helper; the calling test
  // goes on.
  void Connect() {
    auto port = ports.Add(platform::DevicePath("COM2"));
    line->SetActive(true);
    ASSERT_TRUE(line->Connected());
    Settle(*port);
  }

  // Changes every stored value except Active and PCSchnittstelle. The texts carry a comma, spaces,
  // a dash and a non-ASCII letter to show that the store keeps text unchanged.
  void SetEverything(TDoVuverUve& l) {
    l.SetAnschlussTyp(TAnschlussTyp::astModem);
    l.SetWahlverfahren(TWahlverfahren::wvfImpuls);
    l.SetRxDCharTime(77);
    l.SetTeleNummer("0,030 123-4");
    l.SetIniString("ATX3 Prüfung");
    l.SetMaxProtokollAnzahl(42);
    l.SetTxDWaitSendTime(15);
    l.SetResetModem(false);
  }

  // The reading line is given the opposite HearForConnect and AutoConnect values before
  // ReadSettings, so keeping them proves they are not stored. An empty event list shows that
  // neither store raised a report.
  void RoundTrip(platform::Registry& writer, platform::Registry& reader) {
    SetEverything(*line);
    line->SetRegistry(&writer);
    // After SetEverything chose astModem, the report carries the modem header, where an unchanged
    // line logs "Verbindung Direkt:".
    line->WriteSettings(kRegkey, kSubKey);
    EXPECT_EQ(line->ProtokollListe.back(),
              Message("Verbindung über Modem:", "2051", "Meldung Einstellungen gespeichert"));

    auto fresh = Make();
    fresh->SetHearForConnect(false);
    fresh->SetAutoConnect(true);
    fresh->SetRegistry(&reader);
    fresh->ReadSettings(kRegkey, kSubKey);
    EXPECT_EQ(Of(*fresh), Of(*line));
    EXPECT_FALSE(fresh->HearForConnect()) << "not stored, kept";
    EXPECT_TRUE(fresh->AutoConnect()) << "not stored, kept";
    EXPECT_EQ(fresh->ProtokollListe.back(),
              Message("Verbindung über Modem:", "2061", "Meldung Einstellungen geladen"));
    EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
  }

  std::unique_ptr<TDoVuverUve> line;
};

}  // namespace
