// Asks for the administrator password: the entry is trimmed of blanks and
// control characters at both ends and compared exactly; a wrong one keeps the
// dialog open with a message. Accepted exactly when the password was right.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class CheckPasswordDialog;
}

namespace vexa {
class SysOption;
}

namespace vexa::gui {

class MessageBoxes;

class CheckPasswordDialog final : public QDialog {
  Q_OBJECT
 public:
  CheckPasswordDialog(const SysOption &sysOption, MessageBoxes &boxes, QWidget *parent = nullptr);
  ~CheckPasswordDialog() override;

 private:
  void okClicked();

  std::unique_ptr<Ui::CheckPasswordDialog> ui_;
  const SysOption &sysOption_;
  MessageBoxes &boxes_;
};

}  // namespace vexa::gui
