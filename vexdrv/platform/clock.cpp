// The clock in use: the system's, or one a test installed.
#include "platform/clock.h"

namespace vexdrv {
namespace {

Clock *current = nullptr;  // the system clock

}  // namespace

Clock &clock() {
  return current ? *current : system_clock();
}
void set_clock(Clock *c) {
  current = c;
}

}  // namespace vexdrv
