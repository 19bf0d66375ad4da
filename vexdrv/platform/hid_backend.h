// The HID primitives the USB channel needs, behind a seam: hidraw in the
// product, a fake or the simulator's in-process reader in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

// What a backend knows of a node's IDs before opening it.
enum class IdsBeforeOpen {
  known,       // vendor and product filled in
  unknown,     // this backend cannot tell without opening; check after open
  unreadable,  // the node's record is missing or malformed: not a device to open
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Path of the index-th present HID interface, in a stable order; false when
  // there is none. `path` holds 260 characters.
  virtual bool device_path(unsigned index, char (&path)[260]) = 0;
  // The IDs of a path from the system's device records, without opening it,
  // so discovery never opens (and locks) another program's device.
  virtual IdsBeforeOpen ids_before_open(const char *, uint16_t &, uint16_t &) {
    return IdsBeforeOpen::unknown;
  }
  // Opens read-write and exclusive; a descriptor >= 3, or -1 with errno
  // telling why (EWOULDBLOCK: another opener holds it).
  virtual int open(const char *path) = 0;
  virtual bool ids(int fd, uint16_t &vendor, uint16_t &product) = 0;
  // Raw report descriptor; its size, or -1.
  virtual int report_descriptor(int fd, std::span<uint8_t> out) = 0;
  // Length of the feature report of ID 6, its ID byte included; 0 when the
  // device declares none. By default read from the report descriptor.
  virtual uint16_t feature_report_length(int fd);
  virtual bool set_feature(int fd, std::span<const uint8_t> report) = 0;
  // Buffer byte 0 holds the report ID asked for; true when a report came.
  virtual bool get_feature(int fd, std::span<uint8_t> report) = 0;
  // Asked after a failed report: true when the device behind fd is gone
  // (unplugged), so waiting for it is pointless.
  virtual bool gone(int) { return false; }
  virtual void close(int fd) = 0;
};

HidBackend &hid_backend();
void set_hid_backend(HidBackend *b);  // nullptr restores hidraw

}  // namespace vexdrv
