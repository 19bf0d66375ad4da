#include "CommandText.h"

#include "FieldText.h"

namespace vexa::demo {

CommandText commandText(const QString &field) {
  if (field.trimmed().isEmpty()) return {};
  const QString digits = withoutWhiteSpace(field);
  const auto count = uint32_t(digits.size() / 2);
  const auto bytes = hexBytes(digits, count);
  if (!bytes) return {CommandText::Kind::Illegal, {}};
  if (count > uint32_t(kMaxCommandBytes)) return {CommandText::Kind::TooLong, {}};
  return {CommandText::Kind::Ok, *bytes};
}

QString commandTooLongMessage() {
  return QStringLiteral("发送的数据不能超过%1个字节!\r\n").arg(kMaxCommandBytes);
}

}  // namespace vexa::demo
