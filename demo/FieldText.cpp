/*
 * Turns field text into numbers and bytes, and library bytes back into text for the dialogs.
 * Dialogs strip white space with withoutWhiteSpace before hexBytes, which does not do it itself.
 */
#include "FieldText.h"

#include <limits>
#include <vector>

#include "vexdrv.h"

namespace vexa::demo {

int32_t leadingNumber(const QString &text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  // One sign at most is skipped; "--5" stops at the second sign and gives 0.
  if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
    negative = t[i++] == QLatin1Char('-');
  int64_t value = 0;
  for (; i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'); ++i) {
    value = value * 10 + (t[i].unicode() - '0');
    // Also keeps int64_t from overflowing on a long digit string, since value is at most 2^32
    // before each multiplication.
    if (value > int64_t{1} << 32) break;  // far past the range; clamped below
  }
  // Negated before clamping, so "-2147483648" keeps its value instead of being cut to the positive
  // limit first.
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::optional<int32_t> decimalField(const QString &text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  return leadingNumber(text);
}

QString withoutWhiteSpace(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text)
    if (!c.isSpace()) out.append(c);
  return out;
}

std::optional<QByteArray> hexBytes(const QString &text, uint32_t count) {
  const QByteArray digits = text.toLatin1();
  if (text.size() != digits.size() || uint32_t(digits.size()) < 2 * count) return std::nullopt;
  std::vector<uint8_t> out(count + 1, 0);
  if (asc_hex(digits.constData(), out.data(), count) != 0) return std::nullopt;
  return QByteArray(reinterpret_cast<const char *>(out.data()), count);
}

QString hexText(const QByteArray &bytes) {
  // Two digits a byte and a closing NUL, where fromLatin1 stops: two bytes need five chars.
  std::vector<char> text(2 * size_t(bytes.size()) + 1, 0);
  hex_asc(reinterpret_cast<const uint8_t *>(bytes.constData()), text.data(), uint32_t(bytes.size()));
  return QString::fromLatin1(text.data());
}

}  // namespace vexa::demo

#include <QStringDecoder>
#include <cstring>

namespace vexa::demo {

QString readerText(const char *bytes, size_t size) {
  // strnlen keeps the read within size when the buffer has no NUL.
  const QByteArrayView view(bytes, qsizetype(strnlen(bytes, size)));
  // GB18030 contains GBK. Where Qt has no such decoder, Latin-1 still shows ASCII text correctly.
  QStringDecoder gbk("GB18030");
  return gbk.isValid() ? gbk.decode(view) : QString::fromLatin1(view);
}

QString hexText(const uint8_t *bytes, size_t count) {
  return hexText(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(count)));
}

QString byteText(const uint8_t *bytes, size_t count) {
  QString out;
  // Zero-filled to two lower-case digits: 10 gives "0a ", with the space after the last byte too.
  for (size_t i = 0; i < count; ++i) out += QStringLiteral("%1 ").arg(bytes[i], 2, 16, QLatin1Char('0'));
  return out;
}

}  // namespace vexa::demo
