// What the contact and the contactless CPU card dialogs share: the list of
// ready-made commands that fills the command field, the checks of that
// field, and how a card call shows its time and its reply.
#pragma once
#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

#include "CosCommands.h"
#include "OperationDlg.h"

class QComboBox;
class QLabel;

namespace vexa::demo {

class CosCommandDlg : public OperationDlg {
  Q_OBJECT
 protected:
  using Clock = std::chrono::steady_clock;

  // The fields a card call fills; a copy goes with each job.
  struct CallFields {
    QLabel *elapsed;        // milliseconds of the last successful call
    QPlainTextEdit *reply;  // ATR, ATS or command reply
    // A successful call: its time since `start`, and its reply when it has one.
    OperationResult succeeded(const QString &message, Clock::time_point start,
                              std::optional<QString> replyText = {}) const;
    // A failed call leaves the time; a reset at a rate or a command also clears the reply.
    OperationResult failed(const QString &message, bool clearReply = false) const;
  };
  struct CommandPanel {
    QComboBox *readyMade;
    QPlainTextEdit *command;
    CallFields call;
  };

  CosCommandDlg(CosCard card, vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent);
  // Called once the form is set up, with the rest of the wiring.
  void setUpCommandPanel(CommandPanel panel, Wiring wiring);

  // The command field as bytes to send; nullopt once the refusal is shown.
  std::optional<QByteArray> commandInput();
  const CallFields &callFields() const { return panel_.call; }

 private:
  void restoreReadyMade(int item);

  const CosCard card_;
  CommandPanel panel_{};
};

}  // namespace vexa::demo
