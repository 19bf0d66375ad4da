// VexaMember with its main window: the windowed face of the one assembly
// (root/MemberService.h). runWindowed (root/WindowedFace.h) is defined here.
#pragma once
#include <QMessageBox>
#include <QString>
#include <memory>

#include "root/MemberService.h"

namespace vexa::gui {

class MessageBoxes;

// The box a refused start shows: in Chinese, saying what to do.
struct RefusalBox {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};
RefusalBox refusalBox(const StartProblem &problem);

// Assembles the service as the headless face does; a refused start is shown
// in a message box (and its line on stderr, as without windows). Null then.
std::unique_ptr<MemberService> startWindowed(const MemberStart &start, MessageBoxes &boxes);

}  // namespace vexa::gui
