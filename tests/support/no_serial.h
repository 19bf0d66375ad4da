// A serial seam with nothing behind it: no port opens, nothing is written or
// read. Fakes derive from it and override only what their case is about.
#pragma once
#include <cstdint>

#include "platform/serial_backend.h"
#include "vexdrv_status.h"

namespace vexa_test {

class NoSerial : public vexdrv::SerialBackend {
 public:
  int open(const char *, uint32_t, uint32_t) override { return RS_PORT_OPEN_FAILED; }
  void purge(int) override {}
  bool write_byte(int, uint8_t) override { return false; }
  int read_byte(int, uint8_t &) override { return -1; }
  void close(int) override {}
};

}  // namespace vexa_test
