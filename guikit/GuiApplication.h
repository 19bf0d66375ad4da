// Start-up shared by the windowed programs.
#pragma once
#include <QApplication>
#include <QIcon>
#include <QString>
#include <QTranslator>

namespace vexa::gui {

// False when no display can be reached: Qt would abort, so the program says
// what to do instead. A platform chosen with QT_QPA_PLATFORM counts as one.
bool displayAvailable();

// Qt's own Chinese translation, so standard buttons read 确定/取消 whatever the
// desktop's language; a font that has the CJK glyphs of our texts; password
// fields masked with "*" as the front desk knows them.
// `qtTranslation` must live as long as the application (main owns both).
void setUpApplication(QApplication &app, QTranslator &qtTranslation);

// The program's desktop entry ("vexa-member", "vexa-demo"): the desktop file
// name, so the desktop matches windows to the entry, and the windows' icon
// (programIcon).
void setDesktopEntry(const QString &name);

// The icon of a desktop entry: the icon theme's under that name where the
// package installed it, else the one the program carries.
QIcon programIcon(const QString &name);

}  // namespace vexa::gui
