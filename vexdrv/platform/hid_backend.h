// The HID primitives the USB channel needs, behind a seam: hidraw in the
// product, a fake or the simulator's in-process reader in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Path of the index-th present HID interface, in a stable order; false when
  // there is none. `path` holds 260 characters.
  virtual bool device_path(unsigned index, char (&path)[260]) = 0;
  // Opens read-write and exclusive; a descriptor >= 3, or -1.
  virtual int open(const char *path) = 0;
  virtual bool ids(int fd, uint16_t &vendor, uint16_t &product) = 0;
  // Raw report descriptor; its size, or -1.
  virtual int report_descriptor(int fd, std::span<uint8_t> out) = 0;
  virtual bool set_feature(int fd, std::span<const uint8_t> report) = 0;
  // Buffer byte 0 holds the report ID asked for; true when a report came.
  virtual bool get_feature(int fd, std::span<uint8_t> report) = 0;
  virtual void close(int fd) = 0;
};

HidBackend &hid_backend();
void set_hid_backend(HidBackend *b);  // nullptr restores hidraw

}  // namespace vexdrv
