// Text for the reader's display: the library takes GB2312 (single bytes for
// ASCII, byte pairs A1-F7/A1-FE for the rest), while Qt holds Unicode.
#pragma once
#include <QByteArray>
#include <QString>

namespace vexa::demo {

struct Gb2312Text {
  QByteArray bytes;  // the whole text, when nothing was refused
  QString refused;   // characters GB2312 has no code for, each once, in order
};

Gb2312Text toGb2312(const QString &text);

}  // namespace vexa::demo
