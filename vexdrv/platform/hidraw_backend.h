// HID primitives on Linux hidraw. The folders it reads are given, so tests
// can hand it a fake sysfs tree and device folder.
#pragma once
#include <cstdint>
#include <string_view>

#include "hid_uevent.h"  // parse_hid_uevent, which discovery reads IDs with
#include "platform/hid_backend.h"

namespace vexdrv {

class HidrawBackend final : public HidBackend {
 public:
  // class_dir: the hidraw class folder of sysfs, one hidrawN entry per node,
  // each with device/uevent; dev_dir: where the hidrawN nodes are.
  // Folders longer than 255 bytes find nothing.
  explicit HidrawBackend(std::string_view class_dir = "/sys/class/hidraw", std::string_view dev_dir = "/dev");

  bool device_path(unsigned index, char (&path)[260]) override;
  IdsBeforeOpen ids_before_open(const char *path, uint16_t &vendor, uint16_t &product) override;
  int open(const char *path) override;
  bool ids(int fd, uint16_t &vendor, uint16_t &product) override;
  int report_descriptor(int fd, std::span<uint8_t> out) override;
  bool set_feature(int fd, std::span<const uint8_t> report) override;
  bool get_feature(int fd, std::span<uint8_t> report) override;
  bool gone(int fd) override;
  void close(int fd) override;

 private:
  char class_dir_[256] = {}, dev_dir_[256] = {};  // fixed: the library's global one takes no heap
};

}  // namespace vexdrv
