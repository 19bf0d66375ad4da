// A HID seam with nothing behind it: no device, every call refused. Fakes
// derive from it and override only what their case is about.
#pragma once
#include <cstdint>
#include <span>

#include "platform/hid_backend.h"

namespace vexa_test {

class NoHid : public vexdrv::HidBackend {
 public:
  bool device_path(unsigned, char (&)[260]) override { return false; }
  int open(const char *) override { return -1; }
  bool ids(int, uint16_t &, uint16_t &) override { return false; }
  int report_descriptor(int, std::span<uint8_t>) override { return -1; }
  bool set_feature(int, std::span<const uint8_t>) override { return false; }
  bool get_feature(int, std::span<uint8_t>) override { return false; }
  void close(int) override {}
};

// No USB readers on this machine, whatever /sys says, while it lives.
class NoUsb : public NoHid {
 public:
  NoUsb() { vexdrv::set_hid_backend(this); }
  ~NoUsb() override { vexdrv::set_hid_backend(nullptr); }
  NoUsb(const NoUsb &) = delete;
  NoUsb &operator=(const NoUsb &) = delete;
};

}  // namespace vexa_test
