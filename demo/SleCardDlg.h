// What the SLE4442 and SLE4428 dialogs share: the type check that unlocks
// the card buttons, the security code fields, the write field bounded by the
// data length, and the info box the results go in front of.
#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "OperationDlg.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vexa::demo {

class SleCardDlg : public OperationDlg {
  Q_OBJECT
 protected:
  // The card's own calls and texts.
  struct Card {
    int codeBytes;
    QString model;       // "4442": the type check's messages name it
    bool reportsNoCard;  // a type check answer of 255 means an empty slot
    int16_t (*isCard)(int32_t handle, uint8_t *answer);
    int16_t (*checkCode)(int32_t handle, const uint8_t *code);
    int16_t (*changeCode)(int32_t handle, const uint8_t *code);
  };
  // The controls both forms have, under the same numbers.
  struct Controls {
    QLineEdit *code;                                      // 1024, code to check
    QLineEdit *newCode;                                   // 1028
    QLineEdit *length;                                    // 1023, also bounds the write field
    QPlainTextEdit *write;                                // 1025
    QPlainTextEdit *log;                                  // 1113
    QPushButton *typeCheck, *verify, *change, *clearLog;  // 1159, 1108, 1140, 1109
    std::vector<QPushButton *> cardButtons;               // work only once a type check found the card
  };
  SleCardDlg(Card card, vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent);
  // Wires the shared controls; called once the form is set up.
  void setUpControls(Controls controls);
  template <typename Form>
  void setUpControls(Form &form, std::vector<QPushButton *> cardButtons) {
    setUpControls({form.ctl1024, form.ctl1028, form.ctl1023, form.ctl1025, form.ctl1113, form.ctl1159,
                   form.ctl1108, form.ctl1140, form.ctl1109, std::move(cardButtons)});
  }

  // The write field checked against `length`, in the dialog's order; when
  // `spacesOut`, spaces are dropped before the digits are counted.
  std::optional<QByteArray> writeData(uint16_t length, bool protection, bool spacesOut,
                                      const QString &lengthMessage);

 private:
  void setBusy(bool busy) override;
  void enableCardButtons(bool enable);
  void dataLengthChanged();
  void limitWriteField();
  std::optional<QByteArray> codeInput(QLineEdit *field, const QString &emptyMessage,
                                      const QString &lengthMessage, const QString &illegalMessage);
  void checkType();
  void verifyCode();
  void changeCode();

  const Card card_;
  Controls controls_{};
  int writeLimit_ = 0;  // characters of 1025; 0 for no limit
  bool cardFound_ = false;
};

}  // namespace vexa::demo
