// Sets a new administrator password: both entries trimmed, compared exactly,
// then kept (hashed) and written to Option.ini at once (atomic save).
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class ChangePasswordDialog;
}

namespace vexa {
class SysOption;
}

namespace vexa::gui {

class MessageBoxes;

class ChangePasswordDialog final : public QDialog {
  Q_OBJECT
 public:
  ChangePasswordDialog(SysOption &sysOption, MessageBoxes &boxes, QWidget *parent = nullptr);
  ~ChangePasswordDialog() override;

 private:
  void okClicked();

  std::unique_ptr<Ui::ChangePasswordDialog> ui_;
  SysOption &sysOption_;
  MessageBoxes &boxes_;
};

}  // namespace vexa::gui
