#include "sim/usb_endpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace vexsim {

namespace {
constexpr char kPath[] = "vexsim:usb0";
// Vendor page, one application collection, feature report 6 of 254 bytes.
constexpr uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor)
    0x09, 0x01,        // Usage
    0xA1, 0x01,        // Collection (application)
    0x85, 0x06,        //   Report ID 6
    0x09, 0x01,        //   Usage
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x95, 0xFE,        //   Report Count 254
    0xB1, 0x02,        //   Feature (data, variable, absolute)
    0xC0,              // End Collection
};
}  // namespace

UsbEndpoint::UsbEndpoint(VirtualReader &reader, bool install) : reader_(reader), installed_(install) {
  if (install) vexdrv::set_hid_backend(this);
}

UsbEndpoint::~UsbEndpoint() {
  if (installed_) vexdrv::set_hid_backend(nullptr);
  for (int fd : fds_) ::close(fd);
  for (int fd : dead_fds_) ::close(fd);
}

std::span<const uint8_t> UsbEndpoint::descriptor() {
  return kDescriptor;
}

void UsbEndpoint::set_present(bool present) {
  if (present_ && !present) {
    // The reader lost power: its sessions and whatever was in flight end.
    dead_fds_.insert(dead_fds_.end(), fds_.begin(), fds_.end());
    fds_.clear();
    in_.reset();
    out_.clear();
  }
  present_ = present;
}

bool UsbEndpoint::gone(int fd) {
  return std::find(dead_fds_.begin(), dead_fds_.end(), fd) != dead_fds_.end();
}

bool UsbEndpoint::ours(int fd) const {
  return present_ && std::find(fds_.begin(), fds_.end(), fd) != fds_.end();
}

bool UsbEndpoint::device_path(unsigned index, char (&path)[260]) {
  if (!present_ || index != 0) return false;
  std::memcpy(path, kPath, sizeof kPath);
  return true;
}

int UsbEndpoint::open(const char *path) {
  if (!present_ || std::strcmp(path, kPath) != 0) return -1;
  // A real descriptor, so the handle is unique in the process and >= 3.
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  if (high < 0) return -1;
  fds_.push_back(high);
  return high;
}

bool UsbEndpoint::ids(int fd, uint16_t &v, uint16_t &p) {
  if (!ours(fd)) return false;
  v = vendor;
  p = product;
  return true;
}

int UsbEndpoint::report_descriptor(int fd, std::span<uint8_t> out) {
  if (!ours(fd) || out.size() < sizeof kDescriptor) return -1;
  std::copy(std::begin(kDescriptor), std::end(kDescriptor), out.begin());
  return static_cast<int>(sizeof kDescriptor);
}

bool UsbEndpoint::set_feature(int fd, std::span<const uint8_t> report) {
  if (!ours(fd) || report.empty() || report[0] != 6 || report.size() > kReportLength) return false;
  ++reports_set;
  const auto body = report.subspan(1);
  // A report either starts a frame or continues the one being collected;
  // the padding after a frame's end byte is not part of any frame.
  for (size_t i = 0; i < body.size(); ++i) {
    if (in_.idle() && body[i] != 0x02) break;
    if (auto f = in_.push(body[i])) {
      Reply r = reader_.execute(*f);
      out_.push_back({encode_frame(r.payload), vexdrv::clock().tick_ms() + r.delay_ms});
      break;
    }
  }
  return true;
}

bool UsbEndpoint::get_feature(int fd, std::span<uint8_t> report) {
  if (gone(fd)) {
    // Fails at once, but time still moves: a library that keeps asking a
    // vanished reader runs into its timeout on a fake clock instead of hanging.
    vexdrv::clock().sleep_ms(1);
    return false;
  }
  if (!ours(fd) || report.empty() || report[0] != 6) return false;
  if (out_.empty() || static_cast<int32_t>(vexdrv::clock().tick_ms() - out_.front().ready_at) < 0) {
    ++polls_refused;
    // A feature request takes bus time on a real device; letting the library
    // clock move keeps a zero poll interval from spinning (and lets a fake
    // clock reach a delayed reply).
    vexdrv::clock().sleep_ms(1);
    return false;
  }
  ++reports_got;
  Pending &p = out_.front();
  std::fill(report.begin() + 1, report.end(), 0);
  const size_t n = std::min({size_t{254}, report.size() - 1, p.frame.size() - p.pos});
  std::copy_n(p.frame.begin() + static_cast<long>(p.pos), n, report.begin() + 1);
  p.pos += n;
  if (p.pos >= p.frame.size()) out_.pop_front();
  return true;
}

void UsbEndpoint::close(int fd) {
  if (auto dead = std::find(dead_fds_.begin(), dead_fds_.end(), fd); dead != dead_fds_.end()) {
    ::close(fd);
    dead_fds_.erase(dead);
    return;
  }
  auto it = std::find(fds_.begin(), fds_.end(), fd);
  if (it == fds_.end()) return;
  ::close(fd);
  fds_.erase(it);
  // Whatever was half-sent or unfetched belongs to the closed session.
  in_.reset();
  out_.clear();
}

}  // namespace vexsim
