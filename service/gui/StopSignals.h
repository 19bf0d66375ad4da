// SIGTERM and SIGINT for a program with an event loop: the handler only
// writes a byte to a pipe, and the loop reads it and emits stopRequested on
// the GUI thread, where it is safe to close windows. One instance at a time.
#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace vexa::gui {

class StopSignals final : public QObject {
  Q_OBJECT
 public:
  explicit StopSignals(QObject *parent = nullptr);
  ~StopSignals() override;  // restores the default actions
  bool installed() const { return notifier_ != nullptr; }

 signals:
  void stopRequested(int signal);

 private:
  static void handle(int signal);
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vexa::gui
