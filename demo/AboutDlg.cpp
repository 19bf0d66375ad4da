/*
 * Fills the About dialog from its form: an icon taken from the current style, the library version
 * from VEXA_VERSION, and an OK button that accepts the dialog.
 */
#include "AboutDlg.h"

#include <QStyle>

#include "ui_AboutDlg.h"

namespace vexa::demo {

AboutDlg::AboutDlg(QWidget *parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutDlg>()) {
  ui_->setupUi(this);
  ui_->iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
  ui_->libraryLabel->setText(QStringLiteral("动态库 libvexdrv %1").arg(QStringLiteral(VEXA_VERSION)));
  ui_->textLabel->setWordWrap(true);
  connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here, where Ui::AboutDlg is complete, as unique_ptr needs to delete it.
AboutDlg::~AboutDlg() = default;

}  // namespace vexa::demo
