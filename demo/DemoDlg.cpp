#include "DemoDlg.h"

#include <QPushButton>

#include "AboutDlg.h"
#include "At88sc102Dlg.h"
#include "CpuCardDlg.h"
#include "EepromDlg.h"
#include "FieldText.h"
#include "InfoBox.h"
#include "LcdDlg.h"
#include "M1CardDlg.h"
#include "M1TestDlg.h"
#include "PinPadDlg.h"
#include "RfCpuCardDlg.h"
#include "Sle4428Dlg.h"
#include "Sle4442Dlg.h"
#include "TelecomCardDlg.h"
#include "ui_DemoDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {

int32_t connectRate(int baudIndex) {
  switch (baudIndex) {
    case 1:
      return 19200;
    case 2:
      return 38400;
    case 3:
      return 57600;
    case 4:
      return 115200;
    default:
      return 9600;
  }
}

uint8_t rateCode(int32_t rate) {
  switch (rate) {
    case 19200:
      return 1;
    case 38400:
      return 2;
    case 57600:
      return 3;
    case 115200:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

DemoDlg::DemoDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DemoDlg>()), boxes_(boxes), worker_(worker) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowMinimizeButtonHint);
  ui_->ctl1075->hide();  // AT88SC102: kept, but neither shown nor usable
  ui_->ctl1025->setAccessibleName(QStringLiteral("提示信息"));

  // The nine card and keypad choices are one exclusive set.
  for (QRadioButton *b : {ui_->ctl1020, ui_->ctl1021, ui_->ctl1158, ui_->ctl1075, ui_->ctl1022, ui_->ctl1023,
                          ui_->ctl1076, ui_->ctl1174, ui_->ctl1027}) {
    choices_.addButton(b, b->objectName().mid(3).toInt());
  }
  choices_.setExclusive(true);

  ui_->ctl1002->setCurrentIndex(0);
  ui_->ctl1003->setCurrentIndex(4);
  ui_->ctl1011->setCurrentIndex(0);
  ui_->ctl1019->setCurrentIndex(0);
  ui_->ctl1012->setText(QStringLiteral("1"));
  ui_->ctl1013->setText(QStringLiteral("2"));
  ui_->ctl1014->setText(QStringLiteral("3"));
  ui_->ctl1020->setChecked(true);

  connect(ui_->ctl1000, &QPushButton::clicked, this, &DemoDlg::connectReader);
  connect(ui_->ctl1001, &QPushButton::clicked, this, &DemoDlg::disconnectReader);
  connect(ui_->ctl1004, &QPushButton::clicked, this, &DemoDlg::changeBaud);
  connect(ui_->ctl1007, &QPushButton::clicked, this, &DemoDlg::setLed);
  connect(ui_->ctl1006, &QPushButton::clicked, this, &DemoDlg::beep);
  connect(ui_->ctl1005, &QPushButton::clicked, this, &DemoDlg::cardState);
  connect(ui_->ctl1024, &QPushButton::clicked, this, &DemoDlg::enterOperation);
  connect(ui_->ctl1160, &QPushButton::clicked, this, [this] { openDialog<EepromDlg>(); });
  connect(ui_->ctl1161, &QPushButton::clicked, this, [this] {
    TelecomCardDlg dlg(boxes_, worker_, handle_, this);
    dlg.exec();
  });
  connect(ui_->ctl1008, &QPushButton::clicked, this, [this] {
    LcdDlg dlg(boxes_, worker_, handle_, this);
    dlg.exec();
  });
  // The member is left alone: the next operation takes the empty box over.
  connect(ui_->ctl1074, &QPushButton::clicked, this, [this] { ui_->ctl1025->clear(); });
  connect(ui_->aboutButton, &QPushButton::clicked, this, &DemoDlg::showAbout);
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, &DemoDlg::setBusy);
}

DemoDlg::~DemoDlg() = default;

void DemoDlg::setBusy(bool busy) {
  for (QPushButton *b : {ui_->ctl1000, ui_->ctl1001, ui_->ctl1004, ui_->ctl1007, ui_->ctl1006, ui_->ctl1005,
                         ui_->ctl1024, ui_->ctl1160, ui_->ctl1008})
    b->setEnabled(!busy);
}

void DemoDlg::runDeviceOperation(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (o.handle) handle_ = *o.handle;
    if (o.version) ui_->ctl1018->setText(*o.version);
    if (o.serial) ui_->ctl1026->setText(*o.serial);
    if (o.connectBaudIndex) ui_->ctl1003->setCurrentIndex(*o.connectBaudIndex);
    prependLog(ui_->ctl1025, o.message);
  });
}

void DemoDlg::connectReader() {
  const int32_t port = portArgument(ui_->ctl1002->currentIndex());
  const QString portName = ui_->ctl1002->currentText();
  const int32_t rate = connectRate(ui_->ctl1003->currentIndex());
  const int32_t previous = handle_;
  runDeviceOperation([=] {
    Outcome o;
    if (previous > 1) close_device(previous);
    const int32_t h = open_device(port, rate);
    o.handle = h;
    if (h <= 1) {
      // What open_device said (0: no reader; negative: the serial port), not
      // the status of the close before it.
      o.message = QStringLiteral("建立连接失败，连接端口：%1，错误号: %2.\r\n")
                      .arg(portName, errorNumber(static_cast<int16_t>(h)));
      return o;
    }
    uint8_t length = 0;
    char version[101] = {};  // the library writes up to 100 bytes and no terminator
    const int16_t st = get_version(h, &length, reinterpret_cast<uint8_t *>(version));
    if (st != 0) {
      o.version = QString();
      o.message = QStringLiteral("建立连接失败，连接端口：%1,错误号：%2.\r\n").arg(portName, errorNumber(st));
    } else {
      o.version = readerText(version, sizeof version);
      o.message = QStringLiteral("建立连接成功，连接端口：%1.\r\n").arg(portName);
    }
    char serial[30] = {};
    o.serial = dev_readsnr(h, 20, reinterpret_cast<uint8_t *>(serial)) == 0
                   ? readerText(serial, sizeof serial)
                   : QString();
    return o;
  });
}

void DemoDlg::disconnectReader() {
  const int32_t h = handle_;
  runDeviceOperation([=] {
    Outcome o;
    if (close_device(h) == 0) {
      o.handle = 0;
      o.message = QStringLiteral("断开连接成功！\r\n");
    } else {
      o.message = QStringLiteral("断开连接失败！\r\n");
    }
    return o;
  });
}

void DemoDlg::changeBaud() {
  const int32_t rate = leadingNumber(ui_->ctl1011->currentText());
  const int newIndex = ui_->ctl1011->currentIndex();
  const int32_t port = portArgument(ui_->ctl1002->currentIndex());
  const int32_t h = handle_;
  runDeviceOperation([=] {
    Outcome o;
    const int16_t st = dev_setbaud(h, rateCode(rate));
    if (st != 0) {
      o.message = QStringLiteral("更改通讯波特率失败,错误号：%1 .\r\n").arg(errorNumber(st));
      return o;
    }
    // The reader talks at the new rate from now on: reconnect at it.
    close_device(h);
    const int32_t reopened = open_device(port, rate);
    o.handle = reopened;
    if (reopened <= 0) {
      o.message = QStringLiteral("更改通讯波特率失败,错误号：%1 .\r\n")
                      .arg(errorNumber(static_cast<int16_t>(reopened)));
    } else {
      o.connectBaudIndex = newIndex;
      o.message = QStringLiteral("更改波特率成功!\r\n");
    }
    return o;
  });
}

void DemoDlg::setLed() {
  const auto state = static_cast<uint8_t>(ui_->ctl1019->currentIndex() * 0xC0);
  const int32_t h = handle_;
  runDeviceOperation([=] {
    const int16_t st = dev_disp(h, state);
    return Outcome{st == 0 ? QStringLiteral("设置LED灯状态成功!\r\n")
                           : QStringLiteral("设置LED灯失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   {},
                   {},
                   {},
                   {}};
  });
}

void DemoDlg::beep() {
  const int32_t duration = leadingNumber(ui_->ctl1012->text());
  const int32_t interval = leadingNumber(ui_->ctl1013->text());
  const int32_t count = leadingNumber(ui_->ctl1014->text());
  const struct {
    int32_t value;
    const char *message;
  } checks[] = {{duration, "单次鸣叫时间输入有误，取值范围：1--255。\r\n"},
                {interval, "多次鸣叫间隔时间输入有误，取值范围：1--255。\r\n"},
                {count, "蜂鸣次数输入有误，取值范围：1--255。\r\n"}};
  for (const auto &c : checks) {
    if (c.value < 1 || c.value > 255) {
      prependLog(ui_->ctl1025, QString::fromUtf8(c.message));
      ui_->ctl1012->setFocus();
      return;
    }
  }
  const int32_t h = handle_;
  runDeviceOperation([=] {
    const int16_t st = dev_beep(h, uint8_t(duration), uint8_t(interval), uint8_t(count));
    return Outcome{st == 0 ? QStringLiteral("蜂鸣器控制执行成功!\r\n")
                           : QStringLiteral("蜂鸣器控制执行失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   {},
                   {},
                   {},
                   {}};
  });
}

void DemoDlg::cardState() {
  const int32_t h = handle_;
  runDeviceOperation([=] {
    uint8_t state = 0;
    const int16_t st = dev_cardstate(h, &state);
    QString m;
    if (st != 0)
      m = QStringLiteral("检测卡座状态失败，错误号：%1.\r\n").arg(errorNumber(st));
    else if (state == 0)
      m = QStringLiteral("检测卡座状态成功，卡座有卡[未上电]!\r\n");
    else if (state == 1)
      m = QStringLiteral("检测卡座状态成功，卡座无卡!\r\n");
    else
      m = QStringLiteral("检测卡座状态成功，卡座有卡[已上电]!\r\n");
    return Outcome{m, {}, {}, {}, {}};
  });
}

void DemoDlg::enterOperation() {
  switch (choices_.checkedId()) {
    case 1022:
      openDialog<RfCpuCardDlg>();
      break;
    case 1023:
      openM1CardDlg();
      break;
    case 1076:
      openPinPadDlg(false);
      break;
    case 1158:
      openDialog<Sle4428Dlg>();
      break;
    case 1174:
      openPinPadDlg(true);
      break;
    case 1027:
      openM1TestDlg();
      break;
    case 1020:
      openDialog<CpuCardDlg>();
      break;
    case 1021:
      openDialog<Sle4442Dlg>();
      break;
    case 1075: {
      const int32_t h = handle_;
      worker_.post<int16_t>(
          this, [h] { return contact_select(h, 5); },
          [this](int16_t st) {
            if (st != 0)
              boxes_.warning(this, windowTitle(), QStringLiteral("AT88SC102卡选择失败！"));
            else {
              At88sc102Dlg dlg(boxes_, worker_, handle_, this);
              dlg.exec();
            }
          });
      break;
    }
    default:
      break;
  }
}

void DemoDlg::openM1CardDlg() {
  M1CardDlg dlg(worker_, handle_, this);
  dlg.exec();
}

void DemoDlg::openM1TestDlg() {
  M1TestDlg dlg(worker_, handle_, this);
  dlg.exec();
}

void DemoDlg::openPinPadDlg(bool innerKeypad) {
  // The keypad kind is chosen in the library before the dialog opens.
  worker_.post(
      this, [innerKeypad] { set_kb_type(innerKeypad ? 0 : 1); },
      [this, innerKeypad] {
        if (innerKeypad) {
          InnerPinPadDlg dlg(worker_, handle_, this);
          dlg.exec();
        } else {
          PinPadDlg dlg(worker_, handle_, this);
          dlg.exec();
        }
      });
}

void DemoDlg::showAbout() {
  AboutDlg dlg(this);
  dlg.exec();
}

}  // namespace vexa::demo
