// One thread per program for reader work. Jobs run one at a time, in the
// order posted, so the library (which allows one call at a time) is never
// entered twice; each job's result comes back on the GUI thread through a
// queued call, so a window keeps painting during a PIN entry or a range test.
#pragma once
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>

namespace vexa::gui {

class DeviceWorker : public QObject {
  Q_OBJECT
 public:
  explicit DeviceWorker(QObject *parent = nullptr);
  ~DeviceWorker() override;  // waits for the job in progress

  // Runs `job` on the worker thread, then `done` on `context`'s thread unless
  // `context` is gone by then.
  template <typename Result>
  void post(QObject *context, std::function<Result()> job, std::function<void(Result)> done) {
    QPointer<QObject> guard(context);
    enqueue([guard, job = std::move(job), done = std::move(done)] {
      Result r = job();
      if (!guard) return;
      QMetaObject::invokeMethod(
          guard.data(),
          [guard, done, r = std::move(r)]() mutable {
            if (guard) done(std::move(r));
          },
          Qt::QueuedConnection);
    });
  }
  void post(QObject *context, std::function<void()> job, std::function<void()> done);

  // True from a post until the last posted job's result has been handed over.
  bool busy() const { return pending_ > 0; }

 signals:
  void busyChanged(bool busy);

 private:
  void enqueue(std::function<void()> task);
  QThread thread_;
  QObject runner_;  // lives on thread_; tasks are queued to it
  int pending_ = 0;
};

}  // namespace vexa::gui
