#include "GuiApplication.h"

#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QProxyStyle>
#include <QStyle>
#include <cstdlib>
#include <memory>

namespace vexa::gui {

namespace {

// Qt masks with the style's bullet; our forms and their users expect "*".
class StarPasswordStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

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

  // Wraps the platform's own style; the application takes ownership.
  auto style = std::make_unique<StarPasswordStyle>();
  QApplication::setStyle(style.release());
}

void setDesktopEntry(const QString &name) {
  QGuiApplication::setDesktopFileName(name);
  QApplication::setWindowIcon(programIcon(name));
}

QIcon programIcon(const QString &name) {
  return QIcon::fromTheme(name, QIcon(QStringLiteral(":/icons/%1.png").arg(name)));
}

}  // namespace vexa::gui
