#include "Gb2312Text.h"

#include <QStringEncoder>

namespace vexa::demo {

namespace {
// GB18030 codes GB2312's characters as GB2312 does, so a code is GB2312's
// when it is ASCII or one of GB2312's 7445 assigned pairs: symbol rows A1-A9
// with their gaps, and the hanzi rows B0-F7 (row D7 ends at F9).
bool isGb2312(const QByteArray &code) {
  if (code.size() == 1) return uint8_t(code[0]) < 0x80;
  if (code.size() != 2) return false;
  const auto hi = uint8_t(code[0]), lo = uint8_t(code[1]);
  if (lo < 0xA1 || lo > 0xFE) return false;
  auto in = [lo](uint8_t first, uint8_t last) { return lo >= first && lo <= last; };
  switch (hi) {
    case 0xA1:
    case 0xA3:
      return true;
    case 0xA2:
      return in(0xB1, 0xE2) || in(0xE5, 0xEE) || in(0xF1, 0xFC);
    case 0xA4:
      return in(0xA1, 0xF3);
    case 0xA5:
      return in(0xA1, 0xF6);
    case 0xA6:
      return in(0xA1, 0xB8) || in(0xC1, 0xD8);
    case 0xA7:
      return in(0xA1, 0xC1) || in(0xD1, 0xF1);
    case 0xA8:
      return in(0xA1, 0xBA) || in(0xC5, 0xE9);
    case 0xA9:
      return in(0xA4, 0xEF);
    case 0xD7:
      return in(0xA1, 0xF9);
    default:
      return hi >= 0xB0 && hi <= 0xF7;
  }
}
}  // namespace

Gb2312Text toGb2312(const QString &text) {
  Gb2312Text out;
  QStringEncoder encoder("GB18030");
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString ch = text.mid(i, n);
    i += n;
    QByteArray code;
    // Two GB2312 codes that GB18030 gives other characters (U+00B7 and
    // U+2014) than other converters do; both spellings are taken.
    if (ch == QStringLiteral("\u30FB")) {
      code = QByteArrayLiteral("\xA1\xA4");
    } else if (ch == QStringLiteral("\u2015")) {
      code = QByteArrayLiteral("\xA1\xAA");
    } else if (encoder.isValid()) {
      code = encoder.encode(ch);
      if (encoder.hasError()) {
        encoder.resetState();
        code.clear();
      }
    } else if (ch.size() == 1 && ch[0].unicode() < 0x80) {
      code = ch.toLatin1();
    }
    if (isGb2312(code))
      out.bytes += code;
    else if (!out.refused.contains(ch))
      out.refused += ch;
  }
  if (!out.refused.isEmpty()) out.bytes.clear();
  return out;
}

}  // namespace vexa::demo
