#include "CheckPasswordDialog.h"

#include <QStyle>

#include "MessageBoxes.h"
#include "app/SysOption.h"
#include "ui_CheckPasswordDialog.h"

namespace vexa::gui {

CheckPasswordDialog::CheckPasswordDialog(const SysOption &sysOption, MessageBoxes &boxes, QWidget *parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CheckPasswordDialog>()),
      sysOption_(sysOption),
      boxes_(boxes) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  ui_->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  connect(ui_->btnOK, &QPushButton::clicked, this, &CheckPasswordDialog::okClicked);
}

CheckPasswordDialog::~CheckPasswordDialog() = default;

void CheckPasswordDialog::okClicked() {
  if (sysOption_.checkPassword(ui_->edtPswd->text().toStdString())) {
    accept();
    return;
  }
  boxes_.critical(this, QStringLiteral("提示"), QStringLiteral("密码错误 ！"));
  ui_->edtPswd->setFocus();
}

}  // namespace vexa::gui
