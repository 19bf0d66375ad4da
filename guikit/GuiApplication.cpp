#include "GuiApplication.h"

#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <cstdlib>

namespace vexa::gui {

bool displayAvailable() {
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char *v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

void setUpApplication(QApplication &app, QTranslator &qtTranslation) {
  if (qtTranslation.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(&qtTranslation);

  // Prefer a font with the Chinese glyphs; fontconfig would fall back per
  // glyph anyway, but mixed fonts give uneven line heights in the forms.
  const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  for (const char *want : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC"}) {
    if (families.contains(QString::fromLatin1(want))) {
      QFont f(QString::fromLatin1(want));
      f.setPointSize(app.font().pointSize() > 0 ? app.font().pointSize() : 10);
      app.setFont(f);
      break;
    }
  }
}

}  // namespace vexa::gui
