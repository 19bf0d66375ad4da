// The range tests of the Mifare 1 test dialog, run on the device worker:
// find the card, then for every block of the chosen sectors authenticate,
// write (write test; not the manufacturer block nor a sector trailer) and
// read. What the dialog shows is told through RangeTestEvents, in order.
#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vexa::demo {

// Everything a range test needs, taken from the controls before it starts.
struct RangeTest {
  int32_t handle;
  int startSector, endSector;
  bool write;
  uint8_t keymode;
  QString keyText, dataText;  // read afresh for every block, as typed
  std::shared_ptr<std::atomic<bool>> stop;
};

class RangeTestEvents {
 public:
  enum class Field { Key, Data };
  virtual ~RangeTestEvents() = default;
  virtual void log(const QString &message) = 0;
  // The find failed: `message`, then the box as it was, twice.
  virtual void cardNotFound(const QString &message) = 0;
  // The test ends on an input: `message` logged, the focus on the field,
  // its text selected when `select`.
  virtual void inputError(const QString &message, Field field, bool select) = 0;
  virtual void readFailed() = 0;  // the read field is emptied
  virtual void reached(int sector, int block) = 0;
};

void runRangeTest(const RangeTest &test, RangeTestEvents &events);

}  // namespace vexa::demo
