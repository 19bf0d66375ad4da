#include "MemberTestDialog.h"

#include <string>

#include "DeviceWorker.h"
#include "member/BaseMember.h"
#include "ui_MemberTestDialog.h"

namespace vexa::gui {

namespace {

struct ReadResult {
  bool ok = false;
  std::string cardNo;
  std::string password;
};

}  // namespace

MemberTestDialog::MemberTestDialog(BaseMember &device, DeviceWorker &worker, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::MemberTestDialog>()), device_(device), worker_(worker) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  ui_->ChannelCmb->setCurrentIndex(0);

  // Jobs capture the device only: a dialog closed meanwhile gets no result.
  BaseMember *dev = &device_;
  connect(ui_->OpenPortBtn, &QPushButton::clicked, this, [this, dev] {
    worker_.post(
        this, [dev] { dev->checkReader(); }, [] {});
  });
  connect(ui_->ClosePortBtn, &QPushButton::clicked, this, [this, dev] {
    worker_.post(
        this, [dev] { dev->forgetHandle(); }, [] {});
  });
  connect(ui_->beepBtn, &QPushButton::clicked, this, [this, dev] {
    worker_.post(
        this, [dev] { dev->beep(); }, [] {});
  });
  connect(ui_->ReadCardBtn, &QPushButton::clicked, this, &MemberTestDialog::readCard);
  connect(ui_->WriteCardBtn, &QPushButton::clicked, this, &MemberTestDialog::writeCard);

  connect(&worker_, &DeviceWorker::busyChanged, this, [this](bool busy) { setButtonsEnabled(!busy); });
  setButtonsEnabled(!worker_.busy());
}

MemberTestDialog::~MemberTestDialog() = default;

int32_t MemberTestDialog::channel() const {
  return ui_->ChannelCmb->currentText() == QStringLiteral("酒店会员卡") ? -1 : 11;
}

void MemberTestDialog::setButtonsEnabled(bool enabled) {
  for (QPushButton *b :
       {ui_->OpenPortBtn, ui_->ClosePortBtn, ui_->beepBtn, ui_->ReadCardBtn, ui_->WriteCardBtn})
    b->setEnabled(enabled);
}

void MemberTestDialog::readCard() {
  BaseMember *dev = &device_;
  const int32_t ch = channel();
  worker_.post<ReadResult>(
      this,
      [dev, ch] {
        ReadResult r;
        if (auto card = dev->readCard(false, ch)) {
          r.ok = true;
          r.cardNo = std::move(card->cardNo);
          r.password = std::move(card->password);
        }
        return r;
      },
      [this](ReadResult r) {
        // A failed read leaves both texts empty.
        ui_->CardNoEdit->setText(r.ok ? QString::fromStdString(r.cardNo) : QString());
        ui_->PasswordEdit->setText(r.ok ? QString::fromStdString(r.password) : QString());
      });
}

void MemberTestDialog::writeCard() {
  BaseMember *dev = &device_;
  const int32_t ch = channel();
  const std::string cardNo = ui_->CardNoEdit->text().toStdString();
  worker_.post(
      this, [dev, ch, cardNo] { dev->writeCard(cardNo, {}, {}, {}, ch); }, [] {});
}

}  // namespace vexa::gui
