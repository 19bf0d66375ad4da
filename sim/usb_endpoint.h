// The reader's USB side in process: a vexdrv::HidBackend that answers the
// library's feature reports (ID 6, 254 frame bytes each) from a
// VirtualReader, so the USB channel runs end to end without hardware.
// The enumeration offers what a desk PC shows: first a mouse of another
// maker, then the reader's keypad interface (the reader's IDs, but no
// feature report 6), then the reader's data interface, so the library's
// discovery skips two devices before it finds the reader.
// Only reports of the announced length (kReportLength) are taken.
// A reply becomes fetchable once its delay has passed on the library clock
// (vexdrv::clock()); until then GET_FEATURE is refused, which the library
// reads as "not ready yet" and polls again. With a fake clock installed, a
// PIN entry of 20 s or a keypad timeout passes in microseconds.
//
//   vexsim::VirtualReader reader;
//   vexsim::UsbEndpoint usb(reader);   // installs itself as the HID backend
//   int32_t h = open_device(0, 115200);
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/hid_backend.h"
#include "reader_ids.h"
#include "sim/frame_codec.h"
#include "sim/virtual_reader.h"

namespace vexsim {

class UsbEndpoint : public vexdrv::HidBackend {
 public:
  // The first of the supported readers, as open_device tries them.
  static constexpr uint16_t kVendor = vexdrv::kReaderIds[0].vendor, kProduct = vexdrv::kReaderIds[0].product;
  static constexpr size_t kReportLength = 255;  // report ID + 254 bytes

  explicit UsbEndpoint(VirtualReader &reader, bool install = true);
  ~UsbEndpoint() override;
  UsbEndpoint(const UsbEndpoint &) = delete;
  UsbEndpoint &operator=(const UsbEndpoint &) = delete;

  static constexpr char kReaderPath[] = "vexsim:usb0";
  static constexpr unsigned kDevices = 3;  // mouse, keypad interface, reader

  // Unplugging: the reader's interfaces disappear from the enumeration, and
  // handles open at that moment stay dead (gone()) even after it is plugged
  // in again.
  void set_present(bool present);
  // The reader's HID report descriptor (feature report 6 of 254 bytes).
  static std::span<const uint8_t> descriptor();
  uint16_t vendor = kVendor, product = kProduct;
  size_t reports_set = 0, reports_got = 0, polls_refused = 0, reports_refused = 0;
  size_t opens = 0;  // descriptors handed out, every device
  size_t open_descriptors() const { return fds_.size(); }

  bool device_path(unsigned index, char (&path)[260]) override;
  int open(const char *path) override;
  bool ids(int fd, uint16_t &vendor, uint16_t &product) override;
  int report_descriptor(int fd, std::span<uint8_t> out) override;
  bool set_feature(int fd, std::span<const uint8_t> report) override;
  bool get_feature(int fd, std::span<uint8_t> report) override;
  void close(int fd) override;
  bool gone(int fd) override;

 private:
  struct Open {
    int fd;
    unsigned device;    // index into the enumeration
    bool dead = false;  // open when the reader was unplugged
  };
  const Open *find(int fd) const;
  bool ours(int fd) const;  // the reader's data interface
  VirtualReader &reader_;
  bool installed_;
  bool present_ = true;
  std::vector<Open> fds_;
  FrameAssembler in_;
  struct Pending {
    std::vector<uint8_t> frame;
    uint32_t ready_at;
    size_t pos = 0;
  };
  std::deque<Pending> out_;
};

}  // namespace vexsim
