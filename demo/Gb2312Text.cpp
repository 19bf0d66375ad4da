#include "Gb2312Text.h"

#include <QList>

#include "text/gb_text.h"

namespace vexa::demo {

Gb2312Text toGb2312(const QString &text) {
  Gb2312Text out;
  vexdrv::text::GbEncoder encoder(vexdrv::text::CodePage::gb2312);
  const QList<uint> characters = text.toUcs4();  // a lone surrogate stays as it is, and has no code
  for (const uint c : characters) {
    const std::string code = encoder.code(static_cast<char32_t>(c));
    if (!code.empty()) {
      out.bytes += QByteArray::fromStdString(code);
    } else {
      const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
      if (!out.refused.contains(ch)) out.refused += ch;
    }
  }
  if (!out.refused.isEmpty()) out.bytes.clear();
  return out;
}

}  // namespace vexa::demo
