// Mifare 1 read/write test dialog (template 137): single-block read and
// write (find card, authenticate, then read or write), and range tests over
// every block of a range of sectors. Range tests run on the device worker:
// the dialog keeps painting, shows the sector and block in progress, and
// Stop ends the test after the current block.
#pragma once
#include <QLineEdit>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "OperationDlg.h"

namespace Ui {
class M1TestDlg;
}

namespace vexa::demo {

class M1TestDlg : public OperationDlg {
  Q_OBJECT
 public:
  M1TestDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~M1TestDlg() override;

  bool rangeTestRunning() const { return stop_ != nullptr; }

 signals:
  // A range test has reached block `block` of sector `sector`.
  void progressed(int sector, int block);
  // A range test has ended; the start buttons come back once the worker is idle.
  void rangeTestFinished();

 protected:
  void reject() override;  // closing stops a range test in progress

 private:
  class RangeView;  // the range test's events, shown on the GUI thread

  // Single-block inputs; an input error leaves its message and the focus.
  struct BlockKey {
    uint8_t block, keymode;
    QByteArray key;
  };
  std::optional<BlockKey> singleBlockInputs();
  void readSingle();
  void writeSingle();

  void rangeTest(bool write);
  void showProgress(int startSector, int sector, int block);
  void rangeTestEnded();
  void stopRangeTest();

  std::unique_ptr<Ui::M1TestDlg> ui_;
  std::shared_ptr<std::atomic<bool>> stop_;  // set while a range test runs
};

}  // namespace vexa::demo
