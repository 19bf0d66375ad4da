// The reader as a HID device of the running kernel, made through /dev/uhid
// with the reader's report descriptor: the kernel's HID stack (hid-generic,
// hidraw, udev) sees a USB reader, and the GET/SET_REPORT requests it passes
// on are answered from a session of the in-process USB endpoint. Programs
// then reach the simulator through the library's real hidraw code.
//
//   vexsim::VirtualReader reader;
//   vexsim::UhidDevice dev(reader);
//   if (std::string err = dev.create("vexsim-1"); !err.empty()) ...
//   while (...) { poll dev.fd() for POLLIN; dev.serve(); }
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

namespace vexsim {

class UhidDevice {
 public:
  explicit UhidDevice(VirtualReader &reader);
  ~UhidDevice();
  UhidDevice(const UhidDevice &) = delete;
  UhidDevice &operator=(const UhidDevice &) = delete;

  // Creates the device (USB bus, the reader's IDs, `uniq` as its unique
  // name); empty string on success, else why not. The descriptor defaults to
  // the reader's own.
  std::string create(const std::string &uniq,
                     std::span<const uint8_t> descriptor = UsbEndpoint::descriptor());
  // Destroys it: the kernel removes the hidraw node and fails what is open.
  void destroy();
  bool created() const { return created_; }
  int fd() const { return fd_; }
  // Answers the kernel's requests waiting on fd(); false once it is closed.
  bool serve();
  // Called with each SET_REPORT before it is answered (unplugging mid-exchange).
  std::function<void(UhidDevice &)> on_set_report;

 private:
  UsbEndpoint usb_;
  int fd_ = -1, session_ = -1;
  bool created_ = false;
};

}  // namespace vexsim
