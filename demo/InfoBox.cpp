/*
 * Formats error numbers and converts line ends both ways, so that prepending a message keeps the
 * older log text intact.
 */
#include "InfoBox.h"

#include <QPlainTextEdit>

namespace vexa::demo {

QString errorNumber(int16_t status) {
  // Widened before negating, so -32768 does not overflow; -256 gives "-0x0100".
  const auto magnitude = static_cast<uint16_t>(-static_cast<int32_t>(status));
  return QStringLiteral("-0x%1").arg(magnitude, 4, 16, QLatin1Char('0'));
}

QString logText(const QPlainTextEdit *box) {
  QString text = box->toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

void setLogText(QPlainTextEdit *box, const QString &text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box->setPlainText(shown);
}

void prependLog(QPlainTextEdit *box, const QString &message) {
  setLogText(box, message + logText(box));
}

}  // namespace vexa::demo
