// The protocol settings dialog offscreen, and the chain of the three dialogs.
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "platform/fakes/RecordingMessages.h"
#include "connection/TZaDozerUdoVaz.h"
#include "protocol/TVeDerudezodAraDuz.h"
#include "serial/TDaDudaroDevIza.h"
#include "tests/protocol/KomponentenFixture.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsStores.h"

using platform::MessageKind;
using Strings = std::vector<std::string>;

namespace {

// Tests the protocol component's settings dialog on top of the Komponente fixture. The protocol
// component p is wired to the fixture's line and to an in-memory store. The modem connect and
// disconnect events are appended to switches in the order they fire, so a test can compare the
// whole sequence, such as {"Disconnect", "Connect"}.
class ProtocolDialog : public Komponente {
 protected:
  ProtocolDialog() {
    p.SetDoVuverUve(&line);
    p.SetRegistry(&store);
    p.OnModemConnectEvent = [this](TObject*) { switches.push_back("Connect"); };
    p.OnModemDisconnectEvent = [this](TObject*) { switches.push_back("Disconnect"); };
  }
  // The dialog goes first, then the three static SettingsDialog slots are cleared, so a dialog
  // hook installed by one test, as the chain test installs through InstallVeDerudezodAraDuz, is
  // not left for the next test.
  ~ProtocolDialog() override {
    dialog.reset();
    TRiVadaroverEza::SettingsDialog = nullptr;
    TDoVuverUve::SettingsDialog = nullptr;
    TDaVevureRez::SettingsDialog = nullptr;
  }

  // Each call builds a fresh dialog for p without a parent widget and destroys the one before;
  // message boxes go to the recording fake, so tests read them from messages.shown.
  TVeDerudezodAraDuz& Show() {
    dialog = std::make_unique<TVeDerudezodAraDuz>(p, nullptr, &messages);
    dialog->show();
    return *dialog;
  }
  static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  platform::MemoryRegistry store;
  platform::RecordingMessages messages;
  std::unique_ptr<TVeDerudezodAraDuz> dialog;
  Strings switches;
};

}  // namespace

TEST_F(ProtocolDialog, CaptionGroupsItemsAndButtonsInOrder) {
  TVeDerudezodAraDuz& d = Show();
  EXPECT_EQ(d.windowTitle().toStdString(), "RiVadaroverEza Einstellungen");
  Strings groups;
  for (const auto* g : d.findChildren<QGroupBox*>()) groups.push_back(g->title().toStdString());
  EXPECT_EQ(groups, (Strings{"Grundeinstellungen", "Protokoll 3964R", "Protokoll 3964R/Plus"}));
  Strings labels;
  for (const auto* l : d.findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
  EXPECT_EQ(labels, (Strings{"Verbindung über", "Protokoll", "Antwortzeit (ms)"}));
  EXPECT_EQ(d.Verbindung->count(), 1);
  EXPECT_EQ(d.Verbindung->itemText(0).toStdString(), "Modem");
  ASSERT_EQ(d.Protokoll->count(), 3);
  EXPECT_EQ(d.Protokoll->itemText(0).toStdString(), "Kein");
  EXPECT_EQ(d.Protokoll->itemText(1).toStdString(), "3964R");
  EXPECT_EQ(d.Protokoll->itemText(2).toStdString(), "3964R/Plus");
  EXPECT_EQ(d.Aktiv->text().toStdString(), "Verbindung Aktiv");
  EXPECT_EQ(d.BlockModeSendRequest->text().toStdString(), "BlockModeSendRequest");
  // The buttons stand top to bottom in this order.
  Strings order;
  // Starting at -1 lets the first button pass the strictly-greater check at any y of zero or more.
  int last_y = -1;
  for (QPushButton* b :
       {d.OKBtn, d.StandardSetzenBtn, d.StandardLadenBtn, d.CancelBtn, d.Einstellungen}) {
    order.push_back(b->text().toStdString());
    EXPECT_GT(b->y(), last_y);
    last_y = b->y();
  }
  EXPECT_EQ(order,
            (Strings{"OK", "Standard Setzen", "Standard Laden", "Cancel", "Erw. Einstellungen"}));
}

// The protocol box has three items, Kein, 3964R and 3964R/Plus; HDLC NRM and 3964R stream have no
// entry of their own and show as 3964R/Plus, so OK writes p3964RPlus back in place of the protocol
// that was set.
TEST_F(ProtocolDialog, StreamAndHdlcShow3964RPlusWhichOkStores) {
  for (TProtokoll shown : {TProtokoll::pHDLCNRM, TProtokoll::p3964RStream}) {
    p.SetProtokoll(shown);
    p.SetWaitForAnswer3964R(1500);
    p.SetP3964RPBlockModeSendRequest(true);
    TVeDerudezodAraDuz& d = Show();
    EXPECT_EQ(d.Protokoll->currentText().toStdString(), "3964R/Plus");
    EXPECT_EQ(d.WaitForAnswer3964R->text().toStdString(), "1500");
    EXPECT_TRUE(d.BlockModeSendRequest->isChecked());
    Click(d.OKBtn);
    EXPECT_EQ(d.result(), platform::mrOk);
    EXPECT_EQ(p.Protokoll(), TProtokoll::p3964RPlus);
  }
}

// Starting with 3964R leaves the component active; picking another protocol makes OK switch the
// connection off for the change and, with Aktiv still ticked, on again.
TEST_F(ProtocolDialog, AnotherProtocolDeactivatesFirstAndAktivActivatesAgain) {
  Start(TProtokoll::p3964R);
  switches.clear();
  TVeDerudezodAraDuz& d = Show();
  EXPECT_TRUE(d.Aktiv->isChecked());
  EXPECT_EQ(d.Protokoll->currentText().toStdString(), "3964R");
  // Index 0 is Kein, which OK writes as pNone.
  d.Protokoll->setCurrentIndex(0);
  Click(d.OKBtn);
  EXPECT_EQ(p.Protokoll(), TProtokoll::pNone);
  EXPECT_EQ(switches, (Strings{"Disconnect", "Connect"}));
  EXPECT_TRUE(p.Active());

  // The same protocol and Aktiv unticked: only the switching off.
  switches.clear();
  Show();
  dialog->Aktiv->setChecked(false);
  Click(dialog->OKBtn);
  EXPECT_EQ(switches, (Strings{"Disconnect"}));
  EXPECT_FALSE(p.Active());
}

// OK applies the fields in order: the protocol first, which switches the component off, then the
// answer time. That conversion fails, shows the error box and stops there, so Aktiv, the answer
// time and the block mode flag keep their old values and the dialog stays open with mrNone.
TEST_F(ProtocolDialog, AnswerTimeThatIsNoNumberKeepsTheDialogOpen) {
  Start(TProtokoll::p3964R, 1200);
  TVeDerudezodAraDuz& d = Show();
  d.Protokoll->setCurrentIndex(2);
  d.WaitForAnswer3964R->setText("zwei");
  d.BlockModeSendRequest->setChecked(true);
  Click(d.OKBtn);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Error);
  EXPECT_EQ(messages.shown[0].text, "'zwei' ist kein gültiger Integerwert");
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.result(), platform::mrNone);
  EXPECT_EQ(p.Protokoll(), TProtokoll::p3964RPlus) << "written before the failure";
  EXPECT_FALSE(p.Active()) << "the new protocol switched it off, Aktiv was not reached";
  EXPECT_EQ(p.WaitForAnswer3964R(), 1200);
  EXPECT_FALSE(p.P3964RPBlockModeSendRequest());
}

// Standard Setzen stores the dialog's fields under the default-settings key and ends with mrYes;
// Standard Laden loads that key into p and ends with mrNo.
TEST_F(ProtocolDialog, StandardSetzenAndStandardLaden) {
  TVeDerudezodAraDuz& d = Show();
  d.Protokoll->setCurrentIndex(1);
  d.WaitForAnswer3964R->setText("2000");
  Click(d.StandardSetzenBtn);
  EXPECT_EQ(d.result(), platform::mrYes);
  const char* key = "Software\\Quenzhal\\RiVadaroverEzaDefaultSettings";
  EXPECT_EQ(settings_test::Stored(store, key, "Protokoll"), "1");
  EXPECT_EQ(settings_test::Stored(store, key, "WaitForAnswer3964R"), "2000");

  p.SetProtokoll(TProtokoll::pNone);
  Show();
  // Not a number, yet no error box follows, which shows that Standard Laden does not convert this
  // field.
  dialog->WaitForAnswer3964R->setText("not applied");
  Click(dialog->StandardLadenBtn);
  EXPECT_EQ(dialog->result(), platform::mrNo);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(p.Protokoll(), TProtokoll::p3964R);
  EXPECT_EQ(p.WaitForAnswer3964R(), 2000);
  EXPECT_TRUE(messages.shown.empty());
}

// Each dialog runs modally, so the test drives the chain with zero-delay timers: each timer is
// queued before the click that opens the next dialog and fires inside that dialog's modal loop,
// where activeModalWidget is the newly opened dialog.
TEST_F(ProtocolDialog, TheChainOpensDownwardAndCancelKeepsWhatTheLowerDialogsDid) {
  InstallVeDerudezodAraDuz(&messages);
  Serial();  // the line's serial component
  Strings seen;
  QWidget* connection_parent = nullptr;
  QWidget* serial_parent = nullptr;
  QWidget* top_dialog = nullptr;
  QWidget* middle_dialog = nullptr;
  QTimer::singleShot(0, [&] {
    auto* top = dynamic_cast<TVeDerudezodAraDuz*>(QApplication::activeModalWidget());
    ASSERT_NE(top, nullptr);
    seen.push_back(top->windowTitle().toStdString());
    top_dialog = top;
    QTimer::singleShot(0, [&, top] {
      auto* middle = dynamic_cast<TZaDozerUdoVaz*>(QApplication::activeModalWidget());
      ASSERT_NE(middle, nullptr);
      seen.push_back(middle->windowTitle().toStdString());
      connection_parent = middle->parentWidget();
      middle_dialog = middle;
      QTimer::singleShot(0, [&, middle] {
        auto* bottom = dynamic_cast<TDaDudaroDevIza*>(QApplication::activeModalWidget());
        ASSERT_NE(bottom, nullptr);
        seen.push_back(bottom->windowTitle().toStdString());
        serial_parent = bottom->parentWidget();
        bottom->CBBaud->setCurrentText("57600");
        QTest::mouseClick(bottom->OKBtn, Qt::LeftButton);
        // Finishes the middle dialog after the bottom one's OK: enters the number and confirms.
        QTimer::singleShot(0, [middle] {
          middle->TeleNummer->setText("0800 111");
          QTest::mouseClick(middle->OKBtn, Qt::LeftButton);
        });
      });
      QTest::mouseClick(middle->DaVevureRezBtn, Qt::LeftButton);
      // The top dialog's last step: selecting Kein and then Cancel, which must leave the protocol
      // at 3964R.
      QTimer::singleShot(0, [top] {
        top->Protokoll->setCurrentIndex(0);
        QTest::mouseClick(top->CancelBtn, Qt::LeftButton);
      });
    });
    QTest::mouseClick(top->Einstellungen, Qt::LeftButton);
  });
  p.SetProtokoll(TProtokoll::p3964R);
  // Blocks until the whole chain has closed, so every assertion below sees what the timers did.
  p.ExecuteDlg();
  EXPECT_EQ(seen, (Strings{"RiVadaroverEza Einstellungen", "DoVuverUve Einstellungen",
                           "DaVevureRez Einstellungen"}));
  EXPECT_EQ(connection_parent, top_dialog) << "each dialog opens over the one above";
  EXPECT_EQ(serial_parent, middle_dialog);
  // The lower dialogs' OKs took effect on the serial component and on the line, although the top
  // dialog was cancelled.
  EXPECT_EQ(Serial().BaudRate(), 57600u);
  EXPECT_EQ(line.TeleNummer(), "0800 111");
  EXPECT_EQ(p.Protokoll(), TProtokoll::p3964R) << "Cancel wrote nothing";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
