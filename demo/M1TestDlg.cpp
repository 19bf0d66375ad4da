/*
 * Turns button presses into card jobs for the device worker and brings their outcome back to the
 * form. Inputs are read and checked on the GUI thread, then copied into a job, so the job itself
 * touches no widget. A single read or write comes back as one OperationResult, while a range test
 * sends a stream of events through RangeView, queued to the GUI thread. The shared flag in stop_
 * links the two sides: the dialog sets it, the running test polls it, and its presence also marks
 * a test as in progress until rangeTestEnded drops it.
 */
#include "M1TestDlg.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QPointer>
#include <functional>

#include "FieldText.h"
#include "InfoBox.h"
#include "MifareBlocks.h"
#include "MifareRangeTest.h"
#include "ui_M1TestDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

// Each event reaches the dialog in order, on the GUI thread, while it exists
// (the application object stands in, so a closed dialog is never touched).
class M1TestDlg::RangeView final : public RangeTestEvents {
 public:
  RangeView(M1TestDlg *dlg, int startSector) : dlg_(dlg), startSector_(startSector) {}

  void log(const QString &message) override {
    onDialog([message](M1TestDlg &d) { prependLog(d.ui_->ctl1068, message); });
  }
  void cardNotFound(const QString &message) override {
    onDialog([message](M1TestDlg &d) {
      // The old text is fetched here, on the GUI thread, so it includes messages queued just
      // before this one. A box holding A ends up as the message, A, a line break and A again.
      const QString old = logText(d.ui_->ctl1068);
      setLogText(d.ui_->ctl1068, message + old + QLatin1Char('\n') + old);
    });
  }
  void inputError(const QString &message, Field field, bool select) override {
    onDialog([message, field, select](M1TestDlg &d) {
      prependLog(d.ui_->ctl1068, message);
      QLineEdit *f = field == Field::Key ? d.ui_->ctl1028 : d.ui_->ctl1040;
      f->setFocus();
      if (select) f->selectAll();
    });
  }
  void readFailed() override {
    onDialog([](M1TestDlg &d) { d.ui_->ctl1038->clear(); });
  }
  void reached(int sector, int block) override {
    // The start sector is captured by value because the change runs later, when the view that
    // queued it may be gone.
    onDialog([start = startSector_, sector, block](M1TestDlg &d) { d.showProgress(start, sector, block); });
  }

 private:
  // Called on the worker's thread. The change must own whatever it uses, since it runs after the
  // caller has moved on. The QPointer is tested only inside the queued call, on the thread where
  // the dialog is destroyed, so the dialog can't vanish between the test and the use.
  void onDialog(std::function<void(M1TestDlg &)> change) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [dlg = dlg_, change = std::move(change)] {
          if (dlg) change(*dlg);
        },
        Qt::QueuedConnection);
  }

  QPointer<M1TestDlg> dlg_;
  int startSector_;
};

M1TestDlg::M1TestDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::M1TestDlg>()) {
  // Creates the widgets, so it has to come before any use of a ui_ pointer, including the ones
  // handed to wire().
  ui_->setupUi(this);
  ui_->ctl1068->setAccessibleName(QStringLiteral("提示信息"));
  ui_->stopButton->setEnabled(false);
  wire({.infoBox = ui_->ctl1068,
        .operations = {ui_->ctl1054, ui_->ctl1055, ui_->ctl1178, ui_->ctl1179},
        .clearInfo = ui_->ctl1034});
  // Two separate choices in one box: card kind and key type.
  auto *kind = new QButtonGroup(this);
  kind->addButton(ui_->ctl1039);
  kind->addButton(ui_->ctl1041);
  auto *keyType = new QButtonGroup(this);
  keyType->addButton(ui_->ctl1036);
  keyType->addButton(ui_->ctl1037);
  ui_->ctl1180->setCurrentIndex(1);
  ui_->ctl1144->setCurrentIndex(1);

  connect(ui_->ctl1054, &QPushButton::clicked, this, &M1TestDlg::readSingle);
  connect(ui_->ctl1055, &QPushButton::clicked, this, &M1TestDlg::writeSingle);
  connect(ui_->ctl1178, &QPushButton::clicked, this, [this] { rangeTest(false); });
  connect(ui_->ctl1179, &QPushButton::clicked, this, [this] { rangeTest(true); });
  connect(ui_->stopButton, &QPushButton::clicked, this, &M1TestDlg::stopRangeTest);
}

M1TestDlg::~M1TestDlg() {
  // The running job holds its own reference to the flag, so the flag outlives the dialog and the
  // test still sees the request. Nothing here waits for the job to finish.
  if (stop_) stop_->store(true);
}

void M1TestDlg::reject() {
  stopRangeTest();
  QDialog::reject();
}

// Checks sector, block and key in that order and stops at the first one that fails, so one press
// reports one error.
std::optional<M1TestDlg::BlockKey> M1TestDlg::singleBlockInputs() {
  const auto sector = decimalField(ui_->ctl1026->text());
  if (!sector) {
    inputError(QStringLiteral("扇区号不能为空!\r\n"), ui_->ctl1026);
    return std::nullopt;
  }
  const auto block = decimalField(ui_->ctl1027->text());
  if (!block) {
    inputError(QStringLiteral("块地址不能为空!\r\n"), ui_->ctl1027);
    return std::nullopt;
  }
  const uint8_t keymode = ui_->ctl1036->isChecked() ? 0 : 1;
  const QString keyText = ui_->ctl1028->text();
  if (keyText.trimmed().isEmpty()) {
    inputError(QStringLiteral("认证的密码不能为空!\r\n"), ui_->ctl1028);
    return std::nullopt;
  }
  const auto key = hexBytes(withoutWhiteSpace(keyText), 6);
  if (!key) {
    inputError(QStringLiteral("认证的密码含非法字符!\r\n"), ui_->ctl1028, Mark::Select);
    return std::nullopt;
  }
  // Sector 2, block 1 gives 2 * 4 + 1 = 9; sector 33, block 5 gives (33 - 24) * 16 + 5 = 149. The
  // block is a plain offset, so sector 1 with block 5 also gives 9, which lies in sector 2.
  return BlockKey{blockNumber(*sector, *block), keymode, *key};
}

namespace {

// Find and authenticate, each step run whatever the one before it gave; the
// messages as they go on top of the box, the newest first.
QString findAndAuthenticate(int32_t h, uint8_t keymode, uint8_t block, const QByteArray &key) {
  uint8_t serial[101] = {};
  const int16_t found = rf_card(h, 0, serial);
  const QString foundText = found == 0
                                ? QStringLiteral("寻卡片成功,序列号：%1!\r\n").arg(hexText(serial, 4))
                                : QStringLiteral("寻卡片失败，错误号：%1.\r\n").arg(errorNumber(found));
  const int16_t auth =
      rf_authentication_key(h, keymode, block, reinterpret_cast<const uint8_t *>(key.constData()));
  return statusMessage(auth, QStringLiteral("认证成功!\r\n"), QStringLiteral("认证失败，错误号：%1.\r\n")) +
         foundText;
}

}  // namespace

void M1TestDlg::readSingle() {
  const auto in = singleBlockInputs();
  if (!in) return;
  const int32_t h = handle();
  // The job only carries this pointer into its result; the widget is written later by showResult
  // on the GUI thread.
  QLineEdit *dataField = ui_->ctl1038;
  run([h, in = *in, dataField] {
    const QString steps = findAndAuthenticate(h, in.keymode, in.block, in.key);
    uint8_t data[16] = {};
    const int16_t st = rf_read(h, in.block, data);
    // The newest step goes first, in front of the authentication and find messages. A failed read
    // empties the data field, so an earlier block's data can't be taken for this one's.
    return OperationResult{.message = statusMessage(st, QStringLiteral("读数据成功!\r\n"),
                                                    QStringLiteral("读数据失败，错误号：%1.\r\n")) +
                                      steps,
                           .fields = {{dataField, st == 0 ? hexText(data, 16) : QString()}}};
  });
}

void M1TestDlg::writeSingle() {
  const auto in = singleBlockInputs();
  if (!in) return;
  const QString dataText = ui_->ctl1040->text();
  if (dataText.trimmed().isEmpty())
    return inputError(QStringLiteral("写入的数据不能为空!\r\n"), ui_->ctl1040);
  // The data is parsed before the job is posted, so bad input never reaches the reader.
  const auto data = hexBytes(withoutWhiteSpace(dataText), 16);
  if (!data) return inputError(QStringLiteral("写入的数据含非法字符!\r\n"), ui_->ctl1040, Mark::Select);
  const int32_t h = handle();
  run([h, in = *in, data = *data] {
    const QString steps = findAndAuthenticate(h, in.keymode, in.block, in.key);
    const int16_t st = rf_write(h, in.block, reinterpret_cast<const uint8_t *>(data.constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号：%1.\r\n")) +
                                      steps};
  });
}

void M1TestDlg::rangeTest(bool write) {
  // stop_ stays set until rangeTestEnded, so a second start is refused even after Stop has been
  // pressed.
  if (stop_) return;
  for (QComboBox *list : {ui_->ctl1180, ui_->ctl1144}) {
    if (list->currentText().trimmed().isEmpty())
      return inputError(QStringLiteral("扇区号不能为空!\r\n"), list);
  }
  // A snapshot of the controls: edits made during the test have no effect on it. Key and data are
  // passed on as typed, because the test itself checks them block by block.
  const RangeTest test{.handle = handle(),
                       .startSector = leadingNumber(ui_->ctl1180->currentText()),
                       .endSector = leadingNumber(ui_->ctl1144->currentText()),
                       .write = write,
                       .keymode = uint8_t(ui_->ctl1036->isChecked() ? 0 : 1),
                       .keyText = ui_->ctl1028->text(),
                       .dataText = ui_->ctl1040->text(),
                       .stop = std::make_shared<std::atomic<bool>>(false)};
  stop_ = test.stop;
  int total = 0;
  // Sectors 31 to 32 count 4 + 16 = 20 blocks. An end below the start counts 0, and the maximum is
  // then raised to 1 because Qt shows a 0 to 0 range as a busy indicator.
  for (int s = test.startSector; s <= test.endSector; ++s) total += blocksInSector(s);
  ui_->progressBar->setRange(0, qMax(total, 1));
  ui_->progressBar->setValue(0);
  ui_->progressLabel->clear();
  ui_->stopButton->setEnabled(true);

  RangeView view(this, test.startSector);
  // The job takes copies of the test and the view, since both locals are gone before it runs.
  worker().post(
      this, [test, view]() mutable { runRangeTest(test, view); }, [this] { rangeTestEnded(); });
}

void M1TestDlg::showProgress(int startSector, int sector, int block) {
  // Counts the blocks ahead of the current one: with start 31, sector 32 and block 3 the bar shows
  // 4 + 3 = 7. Even the last block leaves it one short of the maximum; rangeTestEnded fills it.
  int done = 0;
  for (int s = startSector; s < sector; ++s) done += blocksInSector(s);
  ui_->progressBar->setValue(done + block);
  ui_->progressLabel->setText(QStringLiteral("第%1扇区 第%2块").arg(sector).arg(block));
  emit progressed(sector, block);
}

void M1TestDlg::rangeTestEnded() {
  // Reset before the signal goes out, so a slot on rangeTestFinished already sees
  // rangeTestRunning() as false. The bar is filled below however the test ended, stopped or failed
  // included.
  stop_.reset();
  ui_->stopButton->setEnabled(false);
  ui_->progressBar->setValue(ui_->progressBar->maximum());
  emit rangeTestFinished();
}

void M1TestDlg::stopRangeTest() {
  // Only a request: the test sees it before its next block. With no test running this does
  // nothing.
  if (stop_) stop_->store(true);
}

}  // namespace vexa::demo
