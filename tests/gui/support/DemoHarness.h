// Helpers for the Demo's dialog tests: the virtual reader behind the
// library's USB path, a vexsim process on a pty, a clock a test can hold,
// catching the modal dialog a button opens, and the fixture most dialog
// tests share.
#pragma once
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>

#include "DeviceWorker.h"
#include "InfoBox.h"
#include "fake_clock.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace vexa_test {

// A fresh library state with the virtual reader on USB.
struct UsbReader {
  UsbReader() { vexdrv::reset_link_state(); }
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
};

// The fake clock (it moves only when the library sleeps), installed while it
// lives; a test can hold it (FakeClock::holdAfterTicks).
class HoldingClock final : public vexa_test::FakeClock {
 public:
  HoldingClock() { vexdrv::set_clock(this); }
  ~HoldingClock() override {
    release();
    vexdrv::set_clock(nullptr);
  }
};

// Runs `inspect` on the next modal dialog to appear and closes it. Returns
// the class name of that dialog (empty while none has appeared).
class ModalCatcher {
 public:
  explicit ModalCatcher(std::function<void(QWidget *)> inspect = {}) : inspect_(std::move(inspect)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget *w = QApplication::activeModalWidget();
      if (!w) return;
      timer_.stop();
      className = QString::fromLatin1(w->metaObject()->className());
      if (inspect_) inspect_(w);
      w->close();
    });
    timer_.start();
  }
  QString className;

 private:
  std::function<void(QWidget *)> inspect_;
  QTimer timer_;
};

template <typename T>
T *child(QWidget *parent, int control) {
  return parent->findChild<T *>(QStringLiteral("ctl%1").arg(control));
}

inline QString logOf(QWidget *dlg, int control) {
  return vexa::demo::logText(child<QPlainTextEdit>(dlg, control));
}

// What a dialog test works with: a clock it can hold, the virtual reader on
// USB, the device worker and an open handle (openReader() in init(),
// closeReader() in cleanup()), and the clicks and field texts of the tests.
class DialogFixture : public QObject {
 protected:
  void openReader() {
    clock = std::make_unique<HoldingClock>();
    sim = std::make_unique<UsbReader>();
    worker = std::make_unique<vexa::gui::DeviceWorker>();
    handle = open_device(-1, 115200);
    QVERIFY(handle > 1);
  }
  void closeReader() {
    worker.reset();
    close_device(handle);
    sim.reset();
    clock.reset();
  }

  // An operation dialog on the open handle, shown.
  template <typename Dlg>
  std::unique_ptr<Dlg> open() {
    auto d = std::make_unique<Dlg>(*worker, handle);
    d->show();
    return d;
  }
  // Clicks a button and waits until the work it started is done.
  void press(QWidget *dlg, int control) {
    QTest::mouseClick(child<QPushButton>(dlg, control), Qt::LeftButton);
    QTRY_VERIFY(!worker->busy());
  }
  QString text(QWidget *dlg, int control) { return child<QPlainTextEdit>(dlg, control)->toPlainText(); }
  void setText(QWidget *dlg, int control, const QString &t) {
    child<QPlainTextEdit>(dlg, control)->setPlainText(t);
  }
  void type(QWidget *dlg, int control, const QString &t) { child<QLineEdit>(dlg, control)->setText(t); }
  // The focus on the control, its text selected (or empty).
  bool focusSelected(QWidget *dlg, int control) {
    QWidget *w = child<QWidget>(dlg, control);
    if (QApplication::focusWidget() != w) return false;
    if (auto *line = qobject_cast<QLineEdit *>(w)) return line->text().isEmpty() || line->hasSelectedText();
    auto *plain = qobject_cast<QPlainTextEdit *>(w);
    return plain->toPlainText().isEmpty() || plain->textCursor().hasSelection();
  }

  std::unique_ptr<HoldingClock> clock;
  std::unique_ptr<UsbReader> sim;
  std::unique_ptr<vexa::gui::DeviceWorker> worker;
  int32_t handle = 0;
};

}  // namespace vexa_test
