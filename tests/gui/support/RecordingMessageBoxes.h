// The message-box seam for window tests: every box is recorded with its icon,
// title and text, and answered from a script (Ok when the script is empty).
#pragma once
#include <deque>
#include <vector>

#include "MessageBoxes.h"

namespace vexa_test {

struct ShownBox {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};

class RecordingMessageBoxes final : public vexa::gui::MessageBoxes {
 public:
  QMessageBox::StandardButton show(QWidget *, QMessageBox::Icon icon, const QString &title,
                                   const QString &text, QMessageBox::StandardButtons buttons) override {
    shown.push_back({icon, title, text});
    if (answers.empty()) return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::NoButton;
    const auto a = answers.front();
    answers.pop_front();
    return a;
  }
  QString lastText() const { return shown.empty() ? QString() : shown.back().text; }

  std::vector<ShownBox> shown;
  std::deque<QMessageBox::StandardButton> answers;
};

}  // namespace vexa_test
