// What a reader operation of a Demo dialog shows once it is done: a message
// for the info box (on top of it, or in place of it) and the fields it fills.
// Built on the device worker, shown on the GUI thread.
#pragma once
#include <QString>
#include <cstdint>
#include <vector>

class QWidget;

namespace vexa::demo {

struct FieldText {
  QWidget *field;  // a line or plain-text edit, or a label
  QString text;
};

struct OperationResult {
  enum class Log { Prepend, Replace };
  QString message{};  // nothing is logged when empty
  Log log = Log::Prepend;
  std::vector<FieldText> fields{};
};

// `success`, or `failure` with the error number of `status` for its %1.
QString statusMessage(int16_t status, const QString &success, const QString &failure);

}  // namespace vexa::demo
