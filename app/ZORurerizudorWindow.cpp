/*
 * Builds the flasher's fixed-size window and carries out the view calls the form makes on it: port
 * list, file name, Flash and Port enabling, progress, block count caption, caption and log lines.
 * The constructor places every widget at an absolute pixel position, hides the developer row, and
 * hands a Flash press to the OnFlashClick callback. The file button opens a chooser whose pick
 * replaces the file name text. kCobaltStyleSheet is the colour scheme that main sets on the whole
 * application.
 */
#include "app/ZORurerizudorWindow.h"

#include <QFileDialog>
#include <QFont>

#include "app/TZORurerizudor.h"
#include "util/PortText.h"

// One dark scheme for every widget kind used here, with separate colours for the disabled look of
// the boxes and buttons.
const char* const kCobaltStyleSheet = R"(
QWidget { background-color: #1f3550; color: #e8eef6; }
QLabel { background: transparent; }
QComboBox, QLineEdit {
  background-color: #10233a; color: #ffffff; border: 1px solid #4d7fb8; border-radius: 3px;
  padding: 2px 6px; selection-background-color: #3a78c2;
}
QComboBox:disabled, QLineEdit:disabled { color: #7d8ea3; border-color: #34506f; }
QComboBox QAbstractItemView { background-color: #10233a; color: #ffffff;
  selection-background-color: #3a78c2; }
QPushButton, QCommandLinkButton {
  background-color: #2c5d94; color: #ffffff; border: 1px solid #6fa0d8; border-radius: 4px;
  padding: 4px 10px;
}
QPushButton:hover, QCommandLinkButton:hover { background-color: #3a78c2; }
QPushButton:pressed, QCommandLinkButton:pressed { background-color: #224a78; }
QPushButton:disabled, QCommandLinkButton:disabled { background-color: #2a3f57; color: #7d8ea3;
  border-color: #3b5878; }
QProgressBar { background-color: #10233a; border: 1px solid #4d7fb8; border-radius: 3px;
  text-align: center; color: #ffffff; }
QProgressBar::chunk { background-color: #3f8fe0; }
QMessageBox { background-color: #1f3550; }
)";

ZORurerizudorWindow::ZORurerizudorWindow() {
  // The geometries below are absolute and fit this size: the hidden log at y 184 with height 8
  // ends exactly at 192.
  setFixedSize(537, 192);
  QFont font = this->font();
  font.setPixelSize(16);
  setFont(font);

  Label7 = new QLabel("ComPort", this);
  Label7->setGeometry(16, 16, 80, 26);
  Port = new QComboBox(this);
  // Editable, so a port missing from the list can be typed; PortText reads currentText, so typed
  // text counts as the port.
  Port->setEditable(true);
  Port->setGeometry(104, 14, 417, 30);
  Port->addItem("COM1");

  Label2 = new QLabel("BinFile", this);
  Label2->setGeometry(16, 58, 80, 26);
  // FileNameText reads this field back; it starts at the default image path.
  Dateiname = new QLineEdit(QString::fromStdString(flasher_text::kDefaultFile), this);
  Dateiname->setGeometry(104, 56, 369, 30);
  FileName = new QPushButton("...", this);
  FileName->setGeometry(481, 56, 40, 30);

  ToSendCount = new QLabel("0", this);
  ToSendCount->setGeometry(240, 104, 120, 26);
  ToSendCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Flash = new QCommandLinkButton("Flash", this);
  Flash->setGeometry(371, 96, 150, 44);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(16, 152, 505, 24);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);

  ZuRerirUdavudiri = new QPlainTextEdit(this);
  ZuRerirUdavudiri->setReadOnly(true);
  ZuRerirUdavudiri->setGeometry(16, 184, 505, 8);
  ZuRerirUdavudiri->hide();  // kept for the traffic log, never shown

  // The file row and the count label stay hidden until developer mode turns them on through
  // SetDeveloperControlsVisible.
  SetDeveloperControlsVisible(false);
  // OnFlashClick may be unset, so a press then does nothing.
  connect(Flash, &QCommandLinkButton::clicked, this, [this] {
    if (OnFlashClick) OnFlashClick();
  });
  connect(FileName, &QPushButton::clicked, this, [this] { FileNameClick(); });
}

void ZORurerizudorWindow::FileNameClick() {
  QFileDialog dialog(this);
  dialog.setDefaultSuffix("bin");
  dialog.setDirectory(".");
  // ExistingFile accepts only a file that exists; on cancel the file name field keeps its text.
  dialog.selectFile("Fennrig_fenn.BIN");
  dialog.setNameFilter(QString::fromUtf8("Binärfile (*.Bin *.bin *.BIN)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    Dateiname->setText(dialog.selectedFiles().front());
}

void ZORurerizudorWindow::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void ZORurerizudorWindow::SetDeveloperControlsVisible(bool visible) {
  Label2->setVisible(visible);
  Dateiname->setVisible(visible);
  FileName->setVisible(visible);
  ToSendCount->setVisible(visible);
}

void ZORurerizudorWindow::SetPorts(const std::vector<std::string>& items, int selected) {
  Port->clear();
  for (const std::string& item : items) {
    // The item names the port; what it is shows when the pointer rests on it.
    Port->addItem(QString::fromStdString(item));
    // count() - 1 is the index of the item just added.
    Port->setItemData(Port->count() - 1, QString::fromStdString(DescribePort(item)),
                      Qt::ToolTipRole);
  }
  Port->setCurrentIndex(selected);
  // A selected index of -1 leaves no item chosen, and the typed text is cleared so no old port
  // name stays in the box.
  if (selected < 0) Port->setEditText(QString());
}

std::string ZORurerizudorWindow::PortText() const { return Port->currentText().toStdString(); }

std::string ZORurerizudorWindow::FileNameText() const { return Dateiname->text().toStdString(); }

void ZORurerizudorWindow::SetFlashEnabled(bool enabled) { Flash->setEnabled(enabled); }

void ZORurerizudorWindow::SetPortEnabled(bool enabled) { Port->setEnabled(enabled); }

// The range is 0 to 100; QProgressBar ignores a value outside it and keeps the current one.
void ZORurerizudorWindow::SetProgress(int percent) { ProgressBar1->setValue(percent); }

void ZORurerizudorWindow::SetBlockCountCaption(const std::string& caption) {
  ToSendCount->setText(QString::fromStdString(caption));
}

void ZORurerizudorWindow::AppendLogLines(const std::deque<std::string>& lines) {
  // Lines go to the hidden text box, which keeps the traffic log.
  for (const std::string& line : lines) ZuRerirUdavudiri->appendPlainText(QString::fromStdString(line));
}
