#include "MessageBoxes.h"

namespace vexa::gui {

QMessageBox::StandardButton QtMessageBoxes::show(QWidget *parent, QMessageBox::Icon icon,
                                                 const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setObjectName(QStringLiteral("messageBox"));
  // Texts carry outside values (a typed date, a guest's data): never markup.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace vexa::gui
