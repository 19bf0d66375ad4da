// Command fields of the APDU and 2.4 GHz card dialogs: hex text, white space
// removed anywhere, an odd last digit dropped. The dialogs' command buffer
// holds 499 bytes, so longer commands are refused here instead of overrunning
// it; replies come back into buffers as large as the library's reply areas.
#pragma once
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexa::demo {

inline constexpr int kMaxCommandBytes = 499;
inline constexpr size_t kReplyBytes = 1000;

struct CommandText {
  enum class Kind { Ok, Empty, Illegal, TooLong } kind = Kind::Empty;
  QByteArray bytes;
};

CommandText commandText(const QString &field);

// The refusal of a command above kMaxCommandBytes.
QString commandTooLongMessage();

// How the CPU card dialogs refuse a command field: the message for their info
// box and whether the field's text is selected; nullopt for a command to send.
struct CommandRefusal {
  QString message;
  bool select = false;
};
std::optional<CommandRefusal> commandRefusal(const CommandText &command);

// A card command's time as the CPU card dialogs show it.
int64_t msSince(std::chrono::steady_clock::time_point start);

}  // namespace vexa::demo
