#include "DemoDlg.h"

#include <QIcon>
#include <QPushButton>

#include "AboutDlg.h"
#include "At88sc102Dlg.h"
#include "CpuCardDlg.h"
#include "EepromDlg.h"
#include "FieldText.h"
#include "GuiApplication.h"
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

// Maps the position in list 1003 to a rate; the order of the list must match these cases. Index 0
// and no selection both give 9600.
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

// The reverse direction for dev_setbaud, which takes a code and not the rate: 57600 becomes 3. The
// codes equal the list positions in connectRate, and an unknown rate falls back to 0, the code of
// 9600.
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
    : OperationDlg(worker, 0, parent), ui_(std::make_unique<Ui::DemoDlg>()), boxes_(boxes) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowMinimizeButtonHint);
  setWindowIcon(vexa::gui::programIcon(QStringLiteral("vexa-demo")));
  ui_->ctl1075->hide();  // AT88SC102: kept, but neither shown nor usable
  ui_->ctl1025->setAccessibleName(QStringLiteral("提示信息"));
  // The member is left alone by 1074: the next operation takes the empty box over.
  wire({.infoBox = ui_->ctl1025,
        .operations = {ui_->ctl1000, ui_->ctl1001, ui_->ctl1004, ui_->ctl1007, ui_->ctl1006, ui_->ctl1005,
                       ui_->ctl1024, ui_->ctl1160, ui_->ctl1008},
        .clearInfo = ui_->ctl1074});

  setUpFields();
  connect(ui_->ctl1000, &QPushButton::clicked, this, &DemoDlg::connectReader);
  connect(ui_->ctl1001, &QPushButton::clicked, this, &DemoDlg::disconnectReader);
  connect(ui_->ctl1004, &QPushButton::clicked, this, &DemoDlg::changeBaud);
  connect(ui_->ctl1007, &QPushButton::clicked, this, &DemoDlg::setLed);
  connect(ui_->ctl1006, &QPushButton::clicked, this, &DemoDlg::beep);
  connect(ui_->ctl1005, &QPushButton::clicked, this, &DemoDlg::cardState);
  connect(ui_->ctl1024, &QPushButton::clicked, this, &DemoDlg::enterOperation);
  connect(ui_->ctl1160, &QPushButton::clicked, this, [this] { openDialog<EepromDlg>(); });
  connect(ui_->ctl1161, &QPushButton::clicked, this, [this] {
    TelecomCardDlg dlg(boxes_, this->worker(), handle(), this);
    dlg.exec();
  });
  connect(ui_->ctl1008, &QPushButton::clicked, this, [this] {
    LcdDlg dlg(boxes_, this->worker(), handle(), this);
    dlg.exec();
  });
  connect(ui_->aboutButton, &QPushButton::clicked, this, &DemoDlg::showAbout);
}

DemoDlg::~DemoDlg() = default;

void DemoDlg::setUpFields() {
  // The nine card and keypad choices are one exclusive set.
  for (QRadioButton *b : {ui_->ctl1020, ui_->ctl1021, ui_->ctl1158, ui_->ctl1075, ui_->ctl1022, ui_->ctl1023,
                          ui_->ctl1076, ui_->ctl1174, ui_->ctl1027}) {
    // The button id is the number in the object name: "ctl1020" without its first three characters
    // gives 1020. enterOperation switches on these ids, so renaming a button in the form breaks
    // its choice.
    choices_.addButton(b, b->objectName().mid(3).toInt());
  }
  choices_.setExclusive(true);

  ui_->ctl1002->setCurrentIndex(0);
  // Index 4 is 115200 in connectRate, the rate used unless the user picks another.
  ui_->ctl1003->setCurrentIndex(4);
  ui_->ctl1011->setCurrentIndex(0);
  ui_->ctl1019->setCurrentIndex(0);
  ui_->ctl1012->setText(QStringLiteral("1"));
  ui_->ctl1013->setText(QStringLiteral("2"));
  ui_->ctl1014->setText(QStringLiteral("3"));
  ui_->ctl1020->setChecked(true);
}

// Runs a job that may change the connection. Handle and rate index are optional: one left out
// keeps its present value, so a job that failed without losing the reader simply omits the handle.
// The new handle is stored before the message appears.
void DemoDlg::runConnection(std::function<Connection()> job) {
  run<Connection>(std::move(job), [this](Connection c) {
    if (c.handle) setHandle(*c.handle);
    if (c.connectBaudIndex) ui_->ctl1003->setCurrentIndex(*c.connectBaudIndex);
    showResult(c.shown);
  });
}

// Also serves as reconnect. All fields are read before the job starts, and the job works on these
// copies.
void DemoDlg::connectReader() {
  const int32_t port = portArgument(ui_->ctl1002->currentIndex());
  const QString portName = ui_->ctl1002->currentText();
  const int32_t rate = connectRate(ui_->ctl1003->currentIndex());
  const int32_t previous = handle();
  QLineEdit *versionField = ui_->ctl1018, *serialField = ui_->ctl1026;
  runConnection([=] {
    // An earlier connection is closed first, as the new one may use the same port.
    if (previous > 1) close_device(previous);
    const int32_t h = open_device(port, rate);
    if (h <= 1) {
      // What open_device said (0: no reader; negative: the serial port), not
      // the status of the close before it.
      return Connection{.shown = {.message = QStringLiteral("建立连接失败，连接端口：%1，错误号: %2.\r\n")
                                                 .arg(portName, errorNumber(static_cast<int16_t>(h)))},
                        .handle = h};
    }
    uint8_t length = 0;
    char version[101] = {};  // the library writes up to 100 bytes and no terminator
    const int16_t st = get_version(h, &length, reinterpret_cast<uint8_t *>(version));
    // Zeroed and larger than the 20 bytes asked for, so the text is followed by zeros.
    char serial[30] = {};
    const bool serialRead = dev_readsnr(h, 20, reinterpret_cast<uint8_t *>(serial)) == 0;
    // Once the port is open the handle is kept even if the version cannot be read and the message
    // reports a failure; a later connect or disconnect can then still close it. The serial number
    // does not affect the message, its field is just left empty when the read fails.
    return Connection{
        .shown = {.message = st == 0 ? QStringLiteral("建立连接成功，连接端口：%1.\r\n").arg(portName)
                                     : QStringLiteral("建立连接失败，连接端口：%1,错误号：%2.\r\n")
                                           .arg(portName, errorNumber(st)),
                  .fields = {{versionField, st == 0 ? readerText(version, sizeof version) : QString()},
                             {serialField, serialRead ? readerText(serial, sizeof serial) : QString()}}},
        .handle = h};
  });
}

void DemoDlg::disconnectReader() {
  const int32_t h = handle();
  runConnection([=] {
    // No handle is returned here, so the old one stays and the user can try again. Success sets it
    // to 0.
    if (close_device(h) != 0) return Connection{.shown = {.message = QStringLiteral("断开连接失败！\r\n")}};
    return Connection{.shown = {.message = QStringLiteral("断开连接成功！\r\n")}, .handle = 0};
  });
}

// Changes the rate in three steps whose order matters: the reader is told over the existing
// connection, that connection is closed, and the port is opened again at the new rate.
void DemoDlg::changeBaud() {
  const int32_t rate = leadingNumber(ui_->ctl1011->currentText());
  const int newIndex = ui_->ctl1011->currentIndex();
  const int32_t port = portArgument(ui_->ctl1002->currentIndex());
  const int32_t h = handle();
  runConnection([=] {
    const QString failed = QStringLiteral("更改通讯波特率失败,错误号：%1 .\r\n");
    const int16_t st = dev_setbaud(h, rateCode(rate));
    // Nothing has been closed yet at this point, so the present handle stays in use.
    if (st != 0) return Connection{.shown = {.message = failed.arg(errorNumber(st))}};
    // The reader talks at the new rate from now on: reconnect at it.
    close_device(h);
    const int32_t reopened = open_device(port, rate);
    // The old handle is already closed, so the failed result replaces it and later calls do not
    // use a closed connection.
    if (reopened <= 0)
      return Connection{.shown = {.message = failed.arg(errorNumber(static_cast<int16_t>(reopened)))},
                        .handle = reopened};
    // The connect list is set to the same index, so that the next connect uses the new rate. This
    // needs lists 1011 and 1003 to hold the rates in the same order.
    return Connection{.shown = {.message = QStringLiteral("更改波特率成功!\r\n")},
                      .handle = reopened,
                      .connectBaudIndex = newIndex};
  });
}

void DemoDlg::setLed() {
  // The cast keeps the low byte of the product, giving four states: index 0 is 0x00, 1 is 0xC0, 2
  // is 0x180 cut to 0x80, and 3 is 0x240 cut to 0x40. The list must keep this order.
  const auto state = static_cast<uint8_t>(ui_->ctl1019->currentIndex() * 0xC0);
  const int32_t h = handle();
  run([=] {
    return OperationResult{.message =
                               statusMessage(dev_disp(h, state), QStringLiteral("设置LED灯状态成功!\r\n"),
                                             QStringLiteral("设置LED灯失败，错误号：%1.\r\n"))};
  });
}

// The three values are checked in field order and the first bad one ends the call: 1, 300, 3 shows
// the message for the interval and no beep is sent.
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
    // Every refusal goes on top of the log and to the first field.
    if (c.value < 1 || c.value > 255)
      return inputError(QString::fromUtf8(c.message), ui_->ctl1012, Mark::Focus,
                        OperationResult::Log::Prepend);
  }
  const int32_t h = handle();
  run([=] {
    // The casts lose nothing, since the loop above let only 1 to 255 through.
    const int16_t st = dev_beep(h, uint8_t(duration), uint8_t(interval), uint8_t(count));
    return OperationResult{.message = statusMessage(st, QStringLiteral("蜂鸣器控制执行成功!\r\n"),
                                                    QStringLiteral("蜂鸣器控制执行失败，错误号：%1.\r\n"))};
  });
}

// The state byte means something only when the status is 0. Then 0 is a card without power, 1 is
// an empty seat, and every other value is reported as a powered card.
void DemoDlg::cardState() {
  const int32_t h = handle();
  run([=] {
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
    return OperationResult{.message = m};
  });
}

// The ids are the ones setUpFields took from the object names. With no button checked the id is -1
// and nothing opens.
void DemoDlg::enterOperation() {
  switch (choices_.checkedId()) {
    case 1022:
      return openDialog<RfCpuCardDlg>();
    case 1023:
      return openDialog<M1CardDlg>();
    case 1076:
      return openPinPadDlg(false);
    case 1158:
      return openDialog<Sle4428Dlg>();
    case 1174:
      return openPinPadDlg(true);
    case 1027:
      return openDialog<M1TestDlg>();
    case 1020:
      return openDialog<CpuCardDlg>();
    case 1021:
      return openDialog<Sle4442Dlg>();
    case 1075:
      return openAt88sc102Dlg();
    default:
      return;
  }
}

void DemoDlg::openAt88sc102Dlg() {
  const int32_t h = handle();
  // The card type is selected in the reader first, and the dialog opens from the second function,
  // which gets the status. A failed selection shows a warning and opens nothing.
  run<int16_t>([h] { return contact_select(h, 5); },
               [this](int16_t st) {
                 if (st != 0)
                   return boxes_.warning(this, windowTitle(), QStringLiteral("AT88SC102卡选择失败！"));
                 At88sc102Dlg dlg(boxes_, worker(), handle(), this);
                 dlg.exec();
               });
}

void DemoDlg::openPinPadDlg(bool innerKeypad) {
  // The keypad kind is chosen in the library before the dialog opens.
  worker().post(
      this, [innerKeypad] { set_kb_type(innerKeypad ? 0 : 1); },
      [this, innerKeypad] {
        // Held through the base class because the kind is only known at run time; the rest of the
        // function treats both alike.
        std::unique_ptr<PinPadDlg> dlg = innerKeypad
                                             ? std::make_unique<InnerPinPadDlg>(worker(), handle(), this)
                                             : std::make_unique<PinPadDlg>(worker(), handle(), this);
        dlg->exec();
        // The dialog can be closed while a PIN entry is still going on, and the user is then told
        // to wait.
        if (dlg->pinEntryRunning()) awaitPinEntry();
      });
}

// Later jobs would queue behind the unfinished entry and seem to hang, so one message announces
// the wait and a second its end.
void DemoDlg::awaitPinEntry() {
  prependLog(ui_->ctl1025, QStringLiteral("密码键盘输入尚未结束，请等待输入完成或超时!\r\n"));
  // Jobs run in order: this one's answer comes once the entry is over.
  worker().post(
      this, [] {}, [this] { prependLog(ui_->ctl1025, QStringLiteral("密码键盘输入已结束!\r\n")); });
}

void DemoDlg::showAbout() {
  AboutDlg dlg(this);
  dlg.exec();
}

}  // namespace vexa::demo
