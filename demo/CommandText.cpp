/*
 * Turns the text of a command field into bytes with a verdict, turns a bad verdict into the
 * message to show, and measures how long a card call took.
 */
#include "CommandText.h"

#include "FieldText.h"

namespace vexa::demo {

CommandText commandText(const QString &field) {
  if (field.trimmed().isEmpty()) return {};
  const QString digits = withoutWhiteSpace(field);
  // Integer division leaves out an odd last digit: five digits ask for 2 bytes.
  const auto count = uint32_t(digits.size() / 2);
  const auto bytes = hexBytes(digits, count);
  if (!bytes) return {CommandText::Kind::Illegal, {}};
  // Tested after the digits, so a long command with a bad character counts as illegal, not as too
  // long.
  if (count > uint32_t(kMaxCommandBytes)) return {CommandText::Kind::TooLong, {}};
  return {CommandText::Kind::Ok, *bytes};
}

QString commandTooLongMessage() {
  return QStringLiteral("发送的数据不能超过%1个字节!\r\n").arg(kMaxCommandBytes);
}

std::optional<CommandRefusal> commandRefusal(const CommandText &command) {
  switch (command.kind) {
    case CommandText::Kind::Empty:
      return CommandRefusal{QStringLiteral("发送的数据不能为空!\r\n"), false};
    case CommandText::Kind::Illegal:
      return CommandRefusal{QStringLiteral("发送的数据含非法字符!\r\n"), true};
    case CommandText::Kind::TooLong:
      return CommandRefusal{commandTooLongMessage(), true};
    case CommandText::Kind::Ok:
      break;
  }
  return std::nullopt;
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace vexa::demo
