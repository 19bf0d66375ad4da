#include "M1TestDlg.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QPointer>
#include <functional>

#include "FieldText.h"
#include "InfoBox.h"
#include "MifareBlocks.h"
#include "ui_M1TestDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {

QString sectorBlock(int sector, int block) {
  return QStringLiteral("第%1扇区%2块").arg(sector, 2).arg(block, 2);
}

QString serialText(const uint8_t *serial) {
  return hexText(QByteArray(reinterpret_cast<const char *>(serial), 4));
}

// Everything a range test needs, taken from the controls before it starts.
struct RangeTest {
  int32_t handle;
  int start, end;
  bool write;
  uint8_t keymode;
  QString keyText, dataText;
  std::shared_ptr<std::atomic<bool>> stop;
};

// A change to the dialog, made on the GUI thread while the test runs on.
using Update =
    std::function<void(QPlainTextEdit *box, QLineEdit *key, QLineEdit *readData, QLineEdit *writeData)>;

void runRangeTest(const RangeTest &t, const std::function<void(Update)> &update,
                  const std::function<void(int, int)> &progress) {
  const auto log = [&](const QString &message) {
    update([message](QPlainTextEdit *box, auto, auto, auto) { prependLog(box, message); });
  };
  const auto focusOn = [&](int which, bool select) {
    update([which, select](QPlainTextEdit *, QLineEdit *key, QLineEdit *, QLineEdit *data) {
      QLineEdit *f = which == 0 ? key : data;
      f->setFocus();
      if (select) f->selectAll();
    });
  };

  uint8_t serial[101] = {};
  const int16_t found = rf_card(t.handle, 0, serial);
  if (found != 0) {
    const QString head = QStringLiteral("寻卡片失败，错误号：%1.请重新放置卡片!\r\n").arg(errorNumber(found));
    update([head](QPlainTextEdit *box, auto, auto, auto) {
      const QString old = logText(box);
      setLogText(box, head + old + QLatin1Char('\n') + old);
    });
    return;
  }
  log(QStringLiteral("寻卡片成功,序列号：%1!\r\n").arg(serialText(serial)));

  for (int s = t.start; s <= t.end; ++s) {
    for (int i = 0; i < blocksInSector(s); ++i) {
      if (t.stop->load()) {
        log(QStringLiteral("测试已停止!\r\n"));
        log(QStringLiteral("测试结束!请移开卡片!\r\n"));
        return;
      }
      progress(s, i);
      const uint8_t block = blockNumber(s, i);
      // The key is taken afresh for every block.
      if (t.keyText.trimmed().isEmpty()) {
        log(QStringLiteral("认证的密码不能为空!\r\n"));
        focusOn(0, false);
        return;
      }
      const auto key = hexBytes(withoutWhiteSpace(t.keyText), 6);
      if (!key) {
        log(QStringLiteral("认证的密码含非法字符!\r\n"));
        focusOn(0, true);
        return;
      }
      const int16_t auth = rf_authentication_key(t.handle, t.keymode, block,
                                                 reinterpret_cast<const uint8_t *>(key->constData()));
      if (auth != 0) {
        log(QStringLiteral("%1--认证失败，错误号：%2.\r\n").arg(sectorBlock(s, i), errorNumber(auth)));
        break;
      }
      // The manufacturer block and the sector trailers are only read.
      const bool writable = t.write && !(s == 0 && i == 0) && i != blocksInSector(s) - 1;
      if (writable) {
        const QString text = t.dataText.trimmed();
        if (text.isEmpty()) {
          log(QStringLiteral("写入的数据不能为空!\r\n"));
          focusOn(1, false);
          return;
        }
        // All but the last four characters, white space left out, then the
        // block's own sector and offset as four digits.
        const QString head = withoutWhiteSpace(text.left(text.size() - 4)).left(28);
        if (head.size() < 28) {
          log(QStringLiteral("写入的数据不足32位!\r\n"));
          focusOn(1, true);
          return;
        }
        const QString digits =
            head + QStringLiteral("%1%2").arg(s, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'));
        const auto data = hexBytes(digits, 16);
        if (!data) {
          log(QStringLiteral("写入的数据含非法字符!\r\n"));
          focusOn(1, true);
          return;
        }
        const int16_t wr = rf_write(t.handle, block, reinterpret_cast<const uint8_t *>(data->constData()));
        if (wr != 0) {
          log(QStringLiteral("%1--写数据失败，错误号：%2.\r\n").arg(sectorBlock(s, i), errorNumber(wr)));
          break;
        }
        log(QStringLiteral("%1--写数据成功!\r\n").arg(sectorBlock(s, i)));
      }
      uint8_t data[16] = {};
      const int16_t rd = rf_read(t.handle, block, data);
      if (rd != 0) {
        update([](QPlainTextEdit *, QLineEdit *, QLineEdit *readData, QLineEdit *) { readData->clear(); });
        log(QStringLiteral("%1--读数据失败，错误号：%2.\r\n").arg(sectorBlock(s, i), errorNumber(rd)));
        break;
      }
      log(QStringLiteral("%1--读出的数据为：%2\r\n")
              .arg(sectorBlock(s, i), hexText(QByteArray(reinterpret_cast<const char *>(data), 16))));
    }
  }
  log(QStringLiteral("测试结束!请移开卡片!\r\n"));
}

}  // namespace

M1TestDlg::M1TestDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::M1TestDlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1068->setAccessibleName(QStringLiteral("提示信息"));
  ui_->stopButton->setEnabled(false);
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
  connect(ui_->ctl1034, &QPushButton::clicked, this, [this] { ui_->ctl1068->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, &M1TestDlg::setBusy);
}

M1TestDlg::~M1TestDlg() {
  if (stop_) stop_->store(true);
}

void M1TestDlg::reject() {
  stopRangeTest();
  QDialog::reject();
}

void M1TestDlg::setBusy(bool busy) {
  for (QPushButton *b : {ui_->ctl1054, ui_->ctl1055, ui_->ctl1178, ui_->ctl1179}) b->setEnabled(!busy);
}

void M1TestDlg::inputError(const QString &message, QWidget *field, bool select) {
  setLogText(ui_->ctl1068, message);  // "...\r\n%s" with an empty text
  field->setFocus();
  if (select)
    if (auto *edit = qobject_cast<QLineEdit *>(field)) edit->selectAll();
}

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
    inputError(QStringLiteral("认证的密码含非法字符!\r\n"), ui_->ctl1028, true);
    return std::nullopt;
  }
  return BlockKey{blockNumber(*sector, *block), keymode, *key};
}

namespace {

struct FindAndAuth {
  QString found, authenticated;
};

FindAndAuth findAndAuthenticate(int32_t h, uint8_t keymode, uint8_t block, const QByteArray &key) {
  FindAndAuth r;
  uint8_t serial[101] = {};
  const int16_t found = rf_card(h, 0, serial);
  r.found = found == 0 ? QStringLiteral("寻卡片成功,序列号：%1!\r\n").arg(serialText(serial))
                       : QStringLiteral("寻卡片失败，错误号：%1.\r\n").arg(errorNumber(found));
  const int16_t auth =
      rf_authentication_key(h, keymode, block, reinterpret_cast<const uint8_t *>(key.constData()));
  r.authenticated = auth == 0 ? QStringLiteral("认证成功!\r\n")
                              : QStringLiteral("认证失败，错误号：%1.\r\n").arg(errorNumber(auth));
  return r;
}

}  // namespace

void M1TestDlg::readSingle() {
  const auto in = singleBlockInputs();
  if (!in) return;
  struct Result {
    FindAndAuth steps;
    QString message, data;
  };
  const int32_t h = handle_;
  worker_.post<Result>(
      this,
      [h, in = *in] {
        // Each step runs whatever the one before it gave.
        Result r{findAndAuthenticate(h, in.keymode, in.block, in.key), {}, {}};
        uint8_t data[16] = {};
        const int16_t st = rf_read(h, in.block, data);
        if (st == 0) {
          r.data = hexText(QByteArray(reinterpret_cast<const char *>(data), 16));
          r.message = QStringLiteral("读数据成功!\r\n");
        } else {
          r.message = QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st));
        }
        return r;
      },
      [this](Result r) {
        prependLog(ui_->ctl1068, r.steps.found);
        prependLog(ui_->ctl1068, r.steps.authenticated);
        ui_->ctl1038->setText(r.data);
        prependLog(ui_->ctl1068, r.message);
      });
}

void M1TestDlg::writeSingle() {
  const auto in = singleBlockInputs();
  if (!in) return;
  const QString dataText = ui_->ctl1040->text();
  if (dataText.trimmed().isEmpty())
    return inputError(QStringLiteral("写入的数据不能为空!\r\n"), ui_->ctl1040);
  const auto data = hexBytes(withoutWhiteSpace(dataText), 16);
  if (!data) return inputError(QStringLiteral("写入的数据含非法字符!\r\n"), ui_->ctl1040, true);
  struct Result {
    FindAndAuth steps;
    QString message;
  };
  const int32_t h = handle_;
  worker_.post<Result>(
      this,
      [h, in = *in, data = *data] {
        Result r{findAndAuthenticate(h, in.keymode, in.block, in.key), {}};
        const int16_t st = rf_write(h, in.block, reinterpret_cast<const uint8_t *>(data.constData()));
        r.message = st == 0 ? QStringLiteral("写数据成功!\r\n")
                            : QStringLiteral("写数据失败，错误号：%1.\r\n").arg(errorNumber(st));
        return r;
      },
      [this](Result r) {
        prependLog(ui_->ctl1068, r.steps.found);
        prependLog(ui_->ctl1068, r.steps.authenticated);
        prependLog(ui_->ctl1068, r.message);
      });
}

void M1TestDlg::rangeTest(bool write) {
  if (stop_) return;
  for (QComboBox *list : {ui_->ctl1180, ui_->ctl1144}) {
    if (list->currentText().trimmed().isEmpty()) {
      inputError(QStringLiteral("扇区号不能为空!\r\n"), list);
      return;
    }
  }
  RangeTest t{handle_,
              leadingNumber(ui_->ctl1180->currentText()),
              leadingNumber(ui_->ctl1144->currentText()),
              write,
              uint8_t(ui_->ctl1036->isChecked() ? 0 : 1),
              ui_->ctl1028->text(),
              ui_->ctl1040->text(),
              std::make_shared<std::atomic<bool>>(false)};
  stop_ = t.stop;
  int total = 0;
  for (int s = t.start; s <= t.end; ++s) total += blocksInSector(s);
  ui_->progressBar->setRange(0, qMax(total, 1));
  ui_->progressBar->setValue(0);
  ui_->progressLabel->clear();
  ui_->stopButton->setEnabled(true);

  // Updates reach the dialog in order, on the GUI thread, while it exists
  // (the application object stands in, so a closed dialog is never touched).
  QPointer<M1TestDlg> self(this);
  const auto update = [self](Update u) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, u] {
          if (self) u(self->ui_->ctl1068, self->ui_->ctl1028, self->ui_->ctl1038, self->ui_->ctl1040);
        },
        Qt::QueuedConnection);
  };
  const auto progress = [self, start = t.start](int sector, int block) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, start, sector, block] {
          if (!self) return;
          int done = 0;
          for (int s = start; s < sector; ++s) done += blocksInSector(s);
          self->ui_->progressBar->setValue(done + block);
          self->ui_->progressLabel->setText(QStringLiteral("第%1扇区 第%2块").arg(sector).arg(block));
          emit self->progressed(sector, block);
        },
        Qt::QueuedConnection);
  };
  worker_.post(
      this, [t, update, progress] { runRangeTest(t, update, progress); },
      [this] {
        stop_.reset();
        ui_->stopButton->setEnabled(false);
        ui_->progressBar->setValue(ui_->progressBar->maximum());
        emit rangeTestFinished();
      });
}

void M1TestDlg::stopRangeTest() {
  if (stop_) stop_->store(true);
}

}  // namespace vexa::demo
