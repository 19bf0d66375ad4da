// The member test dialog: the staff drive the member device by hand. Every
// operation runs on the device worker (the window keeps painting while a
// member types a PIN), and the buttons stay disabled until it is done. The
// device itself lets one operation run at a time, requests included.
#pragma once
#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class MemberTestDialog;
}

namespace vexa {
class BaseMember;
}

namespace vexa::gui {

class DeviceWorker;

class MemberTestDialog final : public QDialog {
  Q_OBJECT
 public:
  MemberTestDialog(BaseMember &device, DeviceWorker &worker, QWidget *parent = nullptr);
  ~MemberTestDialog() override;

  // -1 for the hotel's own card ("酒店会员卡", exactly), else 11.
  int32_t channel() const;

 private:
  void setButtonsEnabled(bool enabled);
  void readCard();
  void writeCard();

  std::unique_ptr<Ui::MemberTestDialog> ui_;
  BaseMember &device_;
  DeviceWorker &worker_;
};

}  // namespace vexa::gui
