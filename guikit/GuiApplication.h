// Start-up shared by the windowed programs.
#pragma once
#include <QApplication>
#include <QString>
#include <QTranslator>

namespace vexa::gui {

// False when no display can be reached: Qt would abort, so the program says
// what to do instead. A platform chosen with QT_QPA_PLATFORM counts as one.
bool displayAvailable();

// Qt's own Chinese translation, so standard buttons read 确定/取消 whatever the
// desktop's language; and a font that has the CJK glyphs of our texts.
// `qtTranslation` must live as long as the application (main owns both).
void setUpApplication(QApplication &app, QTranslator &qtTranslation);

}  // namespace vexa::gui
