/*
 * Fills a command field from a list of ready-made commands, checks it before sending, and builds
 * the results that card calls show. A derived dialog calls setUpCommandPanel once its form exists;
 * before that the panel pointers are null.
 */
#include "CosCommandDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "CommandText.h"

namespace vexa::demo {

OperationResult CosCommandDlg::CallFields::succeeded(const QString &message, Clock::time_point start,
                                                     std::optional<QString> replyText) const {
  // The time is taken here, so this must be called straight after the card call returns.
  OperationResult r{.message = message, .fields = {{elapsed, QString::number(msSince(start))}}};
  // No reply text leaves the reply field as it is, while an empty one would clear it.
  if (replyText) r.fields.push_back({reply, *replyText});
  return r;
}

OperationResult CosCommandDlg::CallFields::failed(const QString &message, bool clearReply) const {
  OperationResult r{.message = message};
  if (clearReply) r.fields.push_back({reply, QString()});
  return r;
}

CosCommandDlg::CosCommandDlg(CosCard card, vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : OperationDlg(worker, handle, parent), card_(card) {}

void CosCommandDlg::setUpCommandPanel(CommandPanel panel, Wiring wiring) {
  panel_ = panel;
  wire(std::move(wiring));
  panel_.readyMade->addItems(cosCommandItems(card_));
  panel_.readyMade->setCurrentIndex(0);
  // The change signal is connected only below, so the first command has to be filled in by hand.
  restoreReadyMade(0);
  // Choosing the item already chosen brings its command back after an edit.
  connect(panel_.readyMade, &QComboBox::currentIndexChanged, this, &CosCommandDlg::restoreReadyMade);
  connect(panel_.readyMade, &QComboBox::activated, this, &CosCommandDlg::restoreReadyMade);
}

void CosCommandDlg::restoreReadyMade(int item) {
  panel_.command->setPlainText(cosCommand(card_, item));
}

std::optional<QByteArray> CosCommandDlg::commandInput() {
  const CommandText command = commandText(panel_.command->toPlainText());
  if (const auto refusal = commandRefusal(command)) {
    inputError(refusal->message, panel_.command, refusal->select ? Mark::Select : Mark::Focus);
    return std::nullopt;
  }
  return command.bytes;
}

}  // namespace vexa::demo
