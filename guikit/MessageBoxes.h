// Every message box of the windows goes through this seam, so a test can
// record (icon, title, text) and script the answer instead of blocking on a
// modal box. Windows receive one in their constructor.
#pragma once
#include <QMessageBox>
#include <QString>

namespace vexa::gui {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows a modal box and returns the button pressed.
  virtual QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;

  void information(QWidget *parent, const QString &title, const QString &text) {
    show(parent, QMessageBox::Information, title, text);
  }
  void warning(QWidget *parent, const QString &title, const QString &text) {
    show(parent, QMessageBox::Warning, title, text);
  }
  void critical(QWidget *parent, const QString &title, const QString &text) {
    show(parent, QMessageBox::Critical, title, text);
  }
};

// The real boxes.
class QtMessageBoxes final : public MessageBoxes {
 public:
  QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                   const QString &text, QMessageBox::StandardButtons buttons) override;
};

}  // namespace vexa::gui
