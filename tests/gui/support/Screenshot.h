// Writes a picture of a window to $VEXA_SCREENSHOT_DIR/<name>.png, so a person
// can look at every window after a change (texts fit, Chinese rendered).
#pragma once
#include <QDir>
#include <QSaveFile>
#include <QWidget>

namespace vexa_test {

inline QString SaveScreenshot(QWidget *w, const QString &name) {
  const QString dir = qEnvironmentVariable("VEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || !w) return {};
  QDir().mkpath(dir);
  const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  // Written aside and renamed: two runs at once never leave a mixed picture.
  QSaveFile out(file);
  if (out.open(QIODevice::WriteOnly) && w->grab().save(&out, "PNG")) out.commit();
  return file;
}

}  // namespace vexa_test
