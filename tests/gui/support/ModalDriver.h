// Drives a modal dialog that the code under test opens with exec(): `act` runs
// on the dialog as soon as it is the active modal widget (polled from the
// event loop that exec() runs), so a test can type, click and close it.
// It belongs to the test function (and data row) that set it up: once that
// has ended, a dialog that never opened is reported and nothing later is
// answered in its place.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexa_test {

inline void OnNextModal(std::function<void(QDialog *)> act, QWidget *notThis = nullptr) {
  // Kept to the end of the test program: a timer may be the one whose act()
  // calls here again, so none is deleted while it could be running.
  static std::vector<std::shared_ptr<QTimer>> timers;
  auto timer = std::make_shared<QTimer>();
  timers.push_back(timer);
  timer->setInterval(5);
  std::weak_ptr<QTimer> weak = timer;
  const auto owner = [] {
    const char *function = QTest::currentTestFunction();
    const char *tag = QTest::currentDataTag();
    return std::string(function ? function : "") + "/" + (tag ? tag : "");
  };
  QObject::connect(timer.get(), &QTimer::timeout,
                   [weak, act = std::move(act), notThis, owner, mine = owner()] {
                     if (owner() != mine) {
                       if (auto t = weak.lock()) t->stop();
                       qWarning("OnNextModal: the dialog awaited in %s never opened", mine.c_str());
                       return;
                     }
                     auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                     if (!dialog || dialog == notThis || !dialog->isVisible()) return;
                     if (auto t = weak.lock()) t->stop();
                     act(dialog);
                   });
  timer->start();
}

}  // namespace vexa_test
