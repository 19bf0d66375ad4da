/*
 * Takes a new password typed twice, compares the trimmed entries, puts the result into the
 * settings and saves them. The dialog closes itself only after a successful save; a mismatch or a
 * failed save shows a message and leaves it open for another try.
 */
#include "ChangePasswordDialog.h"

#include <QStyle>
#include <string>

#include "MessageBoxes.h"
#include "app/SysOption.h"
#include "core/Text.h"
#include "ui_ChangePasswordDialog.h"

namespace vexa::gui {

ChangePasswordDialog::ChangePasswordDialog(SysOption &sysOption, MessageBoxes &boxes, QWidget *parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ChangePasswordDialog>()),
      sysOption_(sysOption),
      boxes_(boxes) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  ui_->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Must follow setupUi(), which creates the button.
  connect(ui_->btnOK, &QPushButton::clicked, this, &ChangePasswordDialog::okClicked);
}

ChangePasswordDialog::~ChangePasswordDialog() = default;

void ChangePasswordDialog::okClicked() {
  const std::string entry = ui_->edtPswd->text().toStdString();
  const std::string confirm = ui_->edtConfirmPswd->text().toStdString();
  // A view, not a copy: the named string entry has to outlive its last use below.
  const std::string_view password = trimBlanks(entry);
  // Blanks around either entry do not count, so "abc " and "abc" match.
  if (password != trimBlanks(confirm)) {
    boxes_.critical(this, QStringLiteral("提示"), QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    return;
  }
  // Comes before save(), which takes no password and writes what the settings hold.
  sysOption_.setPassword(password);
  // The new password is in force at once; a file that could not be written
  // is said, not reported as a success.
  if (!sysOption_.save()) {
    boxes_.critical(this, QStringLiteral("提示"),
                    QStringLiteral("管理员密码无法保存到 %1，重新启动后仍使用原来的密码！")
                        .arg(QString::fromStdString(sysOption_.fileName().string())));
    return;
  }
  boxes_.information(this, QStringLiteral("提示"), QStringLiteral("管理员密码更改成功！"));
  accept();
}

}  // namespace vexa::gui
