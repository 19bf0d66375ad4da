#include "sim/uhid_device.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexsim {

namespace {

bool write_event(int fd, const uhid_event &ev) {
  return ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

}  // namespace

UhidDevice::UhidDevice(VirtualReader &reader) : usb_(reader, /*install=*/false) {
  char path[260];
  // The reader's data interface, not the mouse the enumeration shows first.
  usb_.device_path(UsbEndpoint::kDevices - 1, path);
  session_ = usb_.open(path);
}

UhidDevice::~UhidDevice() {
  destroy();
  if (fd_ >= 0) ::close(fd_);
  if (session_ >= 0) usb_.close(session_);
}

std::string UhidDevice::create(const std::string &uniq, std::span<const uint8_t> descriptor) {
  uhid_event ev{};
  if (descriptor.size() > sizeof ev.u.create2.rd_data) return "report descriptor longer than uhid takes";
  if (fd_ < 0) fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return std::string("/dev/uhid: ") + std::strerror(errno);
  ev.type = UHID_CREATE2;
  std::snprintf(reinterpret_cast<char *>(ev.u.create2.name), sizeof ev.u.create2.name, "vexsim reader");
  std::snprintf(reinterpret_cast<char *>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s", uniq.c_str());
  ev.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
  ev.u.create2.bus = BUS_USB;
  ev.u.create2.vendor = UsbEndpoint::kVendor;
  ev.u.create2.product = UsbEndpoint::kProduct;
  std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
  if (!write_event(fd_, ev)) return std::string("/dev/uhid: creating the device: ") + std::strerror(errno);
  created_ = true;
  return "";
}

void UhidDevice::destroy() {
  if (!created_) return;
  uhid_event ev{};
  ev.type = UHID_DESTROY;
  write_event(fd_, ev);
  created_ = false;
}

bool UhidDevice::serve() {
  uhid_event ev{};
  const ssize_t n = ::read(fd_, &ev, sizeof ev);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  uhid_event r{};
  if (ev.type == UHID_GET_REPORT) {
    r.type = UHID_GET_REPORT_REPLY;
    r.u.get_report_reply.id = ev.u.get_report.id;
    uint8_t report[UsbEndpoint::kReportLength] = {ev.u.get_report.rnum};
    if (ev.u.get_report.rtype == UHID_FEATURE_REPORT && usb_.get_feature(session_, report)) {
      r.u.get_report_reply.size = sizeof report;
      std::memcpy(r.u.get_report_reply.data, report, sizeof report);
    } else {
      r.u.get_report_reply.err = EIO;  // not ready: the library asks again
    }
    if (created_) write_event(fd_, r);
  } else if (ev.type == UHID_SET_REPORT) {
    if (on_set_report) on_set_report(*this);
    r.type = UHID_SET_REPORT_REPLY;
    r.u.set_report_reply.id = ev.u.set_report.id;
    const bool ok =
        ev.u.set_report.rtype == UHID_FEATURE_REPORT &&
        usb_.set_feature(session_, std::span<const uint8_t>(ev.u.set_report.data, ev.u.set_report.size));
    r.u.set_report_reply.err = ok ? 0 : EIO;
    if (created_) write_event(fd_, r);
  }
  return true;
}

}  // namespace vexsim
