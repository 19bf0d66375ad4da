// AT88SC102 card dialog (template 152): card check, the card code and the
// two user zones' erase codes, their counters, user-zone data and the fuses.
// Input errors show in message boxes; the info box keeps the card's answers.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "MessageBoxes.h"
#include "OperationDlg.h"

class QLineEdit;
class QWidget;

namespace Ui {
class At88sc102Dlg;
}

namespace vexa::demo {

class At88sc102Dlg : public OperationDlg {
  Q_OBJECT
 public:
  At88sc102Dlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
               QWidget *parent = nullptr);
  ~At88sc102Dlg() override;

  // Bytes of the code chosen in 1128: card code, zone-1 and zone-2 erase codes.
  static int codeBytes(int codeType);

 private:
  // The fuse buttons: one call each, with a plain success and failure message.
  void connectFuses();
  // One call with a plain success and failure message.
  void simple(std::function<int16_t(int32_t)> call, const QString &success, const QString &failure);

  std::optional<QByteArray> codeInput(QLineEdit *field, const QString &emptyMessage,
                                      const QString &illegalMessage);
  void checkCard();
  void verifyCode();
  void readCode();
  void changeCode();
  void readCounter(int16_t (*call)(int32_t, uint8_t *), QLineEdit *field, const QString &success,
                   const QString &failure);
  void readErrorCount();
  void readEraseCount();
  void readData();
  // The write field bounded by the length field, in the dialog's order of checks.
  std::optional<QByteArray> dataInput();
  void changeData();
  void eraseData();

  std::unique_ptr<Ui::At88sc102Dlg> ui_;
};

}  // namespace vexa::demo
