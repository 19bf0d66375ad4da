// The member reader's option dialog: card type, port, block, PIN entry.
// The block number is checked before anything changes: text that is no
// integer, block 0 or a sector trailer keeps the dialog open with a message,
// and neither the settings in memory nor Option.ini change; a save that
// fails leaves the settings in memory as they were too.
// The port list holds USB and COM1..COM6, the port currently set (a path
// written by hand is never lost) and the serial devices present.
#pragma once
#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class OptionDialog;
}

namespace vexa {
class Option;
}

namespace vexa::gui {

class MessageBoxes;

class OptionDialog final : public QDialog {
  Q_OBJECT
 public:
  OptionDialog(Option &option, MessageBoxes &boxes, QWidget *parent = nullptr,
               const QString &deviceFolder = QStringLiteral("/dev"));
  ~OptionDialog() override;

  // ttyUSB* and ttyACM* in `deviceFolder`, as full paths, sorted.
  static QStringList serialDevices(const QString &deviceFolder);

 private:
  void okClicked();

  std::unique_ptr<Ui::OptionDialog> ui_;
  Option &option_;
  MessageBoxes &boxes_;
};

}  // namespace vexa::gui
