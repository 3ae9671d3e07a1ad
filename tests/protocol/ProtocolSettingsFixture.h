// The fixture of the settings tests of the protocol component: the store-independent cases and
// the file store's own (TRiVadaroverEzaSettingsFileStoreTest.cpp).
#pragma once

#include "tests/protocol/KomponentenFixture.h"
#include "tests/support/SettingsStores.h"

namespace {

constexpr const char* kSubKey = "RiVadaroverEzaDefaultSettings";
constexpr const char* kKey = "Software\\Quenzhal\\RiVadaroverEzaDefaultSettings";

class ProtocolSettings : public Komponente {
 protected:
  // Writes through one store, then changes protocol, timeout and block-mode request by hand and
  // reads through another store. The read must restore all three and make the component active and
  // connected again, and neither step may raise an event.
  void RoundTrip(platform::Registry& writer, platform::Registry& reader) {
    Start(TProtokoll::p3964R, 2500);
    p.SetP3964RPBlockModeSendRequest(true);
    p.SetRegistry(&writer);
    p.WriteSettings(kRegkey, kSubKey);
    EXPECT_EQ(Events(), "") << "success is not reported";

    // Switching to pNone leaves the component inactive, which the assertion requires before the
    // read.
    p.SetProtokoll(TProtokoll::pNone);
    p.SetWaitForAnswer3964R(7);
    p.SetP3964RPBlockModeSendRequest(false);
    ASSERT_FALSE(p.Active());
    p.SetRegistry(&reader);
    p.ReadSettings(kRegkey, kSubKey);
    EXPECT_EQ(p.Verbindung(), TVerbindungsTyp::vbtModem);
    EXPECT_EQ(p.Protokoll(), TProtokoll::p3964R);
    EXPECT_EQ(p.WaitForAnswer3964R(), 2500);
    EXPECT_TRUE(p.P3964RPBlockModeSendRequest());
    EXPECT_TRUE(p.Active());
    EXPECT_TRUE(p.Connected());
    EXPECT_EQ(Events(), "");
  }
};

}  // namespace
