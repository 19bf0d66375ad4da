// The device worker: jobs in order, one at a time, results on the GUI thread.
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <mutex>
#include <vector>

#include "DeviceWorker.h"

// Posts jobs to one worker and checks where and in what order they run, and that their results
// come back through a context object. The jobs write shared counters and the callbacks fill a
// vector, which is read only after the QTRY macros have run the event loop until the worker is
// idle.
class GuikitWorkerTest : public QObject {
  Q_OBJECT
 private slots:
  void jobsRunInOrderOffTheGuiThreadAndReportOnIt() {
    vexa::gui::DeviceWorker worker;
    QObject context;
    QSignalSpy busy(&worker, &vexa::gui::DeviceWorker::busyChanged);
    std::vector<int> results;
    // Atomic because the jobs write them off the GUI thread; results needs no lock, as its
    // callbacks run on the GUI thread.
    std::atomic<int> running{0}, overlap{0}, onGuiThread{0};
    for (int i = 0; i < 20; ++i) {
      worker.post<int>(
          &context,
          [&, i] {
            if (running.fetch_add(1) != 0) ++overlap;
            if (QThread::currentThread() == qApp->thread()) ++onGuiThread;
            running.fetch_sub(1);
            return i * i;
          },
          [&](int r) {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            results.push_back(r);
          });
    }
    // Read before the event loop runs, so post itself must set busy.
    QVERIFY(worker.busy());
    QTRY_COMPARE(results.size(), size_t(20));
    QTRY_VERIFY(!worker.busy());
    QCOMPARE(overlap.load(), 0);
    QCOMPARE(onGuiThread.load(), 0);
    for (int i = 0; i < 20; ++i) QCOMPARE(results[i], i * i);
    QCOMPARE(busy.count(), 2);  // true once, false once
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
  }

  void noResultForAContextThatIsGone() {
    vexa::gui::DeviceWorker worker;
    bool called = false;
    {
      QObject context;
      worker.post<int>(
          &context, [] { return 1; }, [&](int) { called = true; });
    }
    QTRY_VERIFY(!worker.busy());
    QVERIFY(!called);
  }
};

QTEST_MAIN(GuikitWorkerTest)
#include "guikit_worker_test.moc"
