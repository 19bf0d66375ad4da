/*
 * Fills the form with the given title and fixed texts, then locks the window to the size its
 * layout asks for.
 */
#include "AboutDialog.h"

#include <QStyle>

#include "ui_AboutDialog.h"

namespace vexa::gui {

AboutDialog::AboutDialog(const QString &appTitle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowTitle(QStringLiteral("关于 ") + appTitle);
  ui_->ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
  ui_->lblAppTitle->setText(appTitle);
  ui_->lblVersion->setText(QStringLiteral("版本 1.0.0.0"));
  ui_->lblCopyright->setText(QStringLiteral("版权所有 © Selvo"));
  ui_->lblCompany->setText(QStringLiteral("Selvo 智能卡读写设备"));
  // font() returns a copy, so the bold version has to be set back; family and size stay as the
  // form defined them.
  QFont bold = ui_->lblAppTitle->font();
  bold.setBold(true);
  ui_->lblAppTitle->setFont(bold);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Here Ui::AboutDialog is complete, so unique_ptr can delete it.
AboutDialog::~AboutDialog() = default;

}  // namespace vexa::gui
