/*
 * Queues tasks to runner_ on its own thread and counts the outstanding ones in pending_. That
 * counter is a plain int, so posts belong on the thread that owns the worker.
 */
#include "DeviceWorker.h"

namespace vexa::gui {

DeviceWorker::DeviceWorker(QObject *parent) : QObject(parent) {
  thread_.setObjectName(QStringLiteral("device"));
  runner_.moveToThread(&thread_);
  thread_.start();
}

DeviceWorker::~DeviceWorker() {
  thread_.quit();
  thread_.wait();
}

void DeviceWorker::post(QObject *context, std::function<void()> job, std::function<void()> done) {
  // The template needs a Result it can store, so the job returns a dummy true.
  post<bool>(
      context,
      [job = std::move(job)] {
        job();
        return true;
      },
      [done = std::move(done)](bool) { done(); });
}

void DeviceWorker::enqueue(std::function<void()> task) {
  // Two posts in quick succession signal busy once, not twice.
  if (pending_++ == 0) emit busyChanged(true);
  QPointer<DeviceWorker> self(this);
  QMetaObject::invokeMethod(
      &runner_,
      [self, task = std::move(task)] {
        task();
        // Counted down on the GUI thread, after the task's own result call.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
              if (self && --self->pending_ == 0) emit self->busyChanged(false);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace vexa::gui
