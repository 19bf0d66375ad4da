#include "sim/usb_endpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace vexsim {

namespace {
constexpr unsigned kMouse = 0, kKeypad = 1, kReader = 2;
constexpr const char *kPaths[UsbEndpoint::kDevices] = {"vexsim:hid-mouse", "vexsim:usb0-keypad",
                                                       UsbEndpoint::kReaderPath};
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
// A boot keyboard's input report only: no feature report at all.
constexpr uint8_t kKeyboardDescriptor[] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,  // Generic Desktop, Keyboard, Collection (application)
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,  //   Key Codes, modifiers
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01,  //   0..1, 1 bit
    0x95, 0x08, 0x81, 0x02,              //   8 of them, Input
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00,  //   6 key codes of 8 bits
    0x25, 0x65, 0x19, 0x00, 0x29, 0x65,  //
    0x81, 0x00, 0xC0,                    //   Input (array), End Collection
};
// A three-button mouse.
constexpr uint8_t kMouseDescriptor[] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,  // Mouse, Pointer
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,  //   buttons 1-3
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,  //
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,  //   X, Y
    0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0,  //
};
}  // namespace

UsbEndpoint::UsbEndpoint(VirtualReader &reader, bool install) : reader_(reader), installed_(install) {
  if (install) vexdrv::set_hid_backend(this);
}

UsbEndpoint::~UsbEndpoint() {
  if (installed_) vexdrv::set_hid_backend(nullptr);
  for (const Open &o : fds_) ::close(o.fd);
}

std::span<const uint8_t> UsbEndpoint::descriptor() {
  return kDescriptor;
}

void UsbEndpoint::set_present(bool present) {
  if (present_ && !present) {
    // The reader lost power: its sessions and whatever was in flight end.
    for (Open &o : fds_)
      if (o.device != kMouse) o.dead = true;
    in_.reset();
    out_.clear();
  }
  present_ = present;
}

bool UsbEndpoint::gone(int fd) {
  const Open *o = find(fd);
  return o && o->dead;
}

const UsbEndpoint::Open *UsbEndpoint::find(int fd) const {
  for (const Open &o : fds_)
    if (o.fd == fd) return &o;
  return nullptr;
}

bool UsbEndpoint::ours(int fd) const {
  const Open *o = find(fd);
  return present_ && o && !o->dead && o->device == kReader;
}

bool UsbEndpoint::device_path(unsigned index, char (&path)[260]) {
  // Unplugged, the reader's two interfaces go; the mouse stays.
  if (index >= (present_ ? kDevices : 1)) return false;
  std::strncpy(path, kPaths[index], sizeof path - 1);
  path[sizeof path - 1] = '\0';
  return true;
}

int UsbEndpoint::open(const char *path) {
  unsigned device = kDevices;
  for (unsigned i = 0; i < kDevices; ++i)
    if (std::strcmp(path, kPaths[i]) == 0) device = i;
  if (device == kDevices || (!present_ && device != kMouse)) return -1;
  // A real descriptor, so the handle is unique in the process and >= 3.
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  if (high < 0) return -1;
  fds_.push_back({high, device});
  ++opens;
  return high;
}

bool UsbEndpoint::ids(int fd, uint16_t &v, uint16_t &p) {
  const Open *o = find(fd);
  if (!o || o->dead || (!present_ && o->device != kMouse)) return false;
  if (o->device == kMouse) {
    v = 0x046D, p = 0xC077;
  } else {
    v = vendor, p = product;
  }
  return true;
}

int UsbEndpoint::report_descriptor(int fd, std::span<uint8_t> out) {
  const Open *o = find(fd);
  if (!o || o->dead || (!present_ && o->device != kMouse)) return -1;
  std::span<const uint8_t> d = o->device == kReader   ? std::span<const uint8_t>(kDescriptor)
                               : o->device == kKeypad ? std::span<const uint8_t>(kKeyboardDescriptor)
                                                      : std::span<const uint8_t>(kMouseDescriptor);
  if (out.size() < d.size()) return -1;
  std::copy(d.begin(), d.end(), out.begin());
  return static_cast<int>(d.size());
}

bool UsbEndpoint::set_feature(int fd, std::span<const uint8_t> report) {
  if (!ours(fd)) return false;
  // The device takes only the report its descriptor announces.
  if (report.size() != kReportLength || report[0] != 6) {
    ++reports_refused;
    return false;
  }
  ++reports_set;
  const auto body = report.subspan(1);
  // A report either starts a frame or continues the one being collected;
  // the padding after a frame's end byte is not part of any frame.
  for (size_t i = 0; i < body.size(); ++i) {
    if (in_.idle() && body[i] != 0x02) break;
    const auto frames = in_.push(body[i]);
    for (const Frame &f : frames) {
      Reply r = reader_.execute(f);
      out_.push_back({encode_frame(r.payload), vexdrv::clock().tick_ms() + r.delay_ms});
    }
    if (!frames.empty() && in_.idle()) break;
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
  if (!ours(fd)) return false;
  if (report.size() != kReportLength || report[0] != 6) {
    ++reports_refused;
    return false;
  }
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
  auto it = std::find_if(fds_.begin(), fds_.end(), [fd](const Open &o) { return o.fd == fd; });
  if (it == fds_.end()) return;
  const bool reader = it->device == kReader && !it->dead;
  ::close(fd);
  fds_.erase(it);
  if (!reader) return;
  // Whatever was half-sent or unfetched belongs to the closed session.
  in_.reset();
  out_.clear();
}

}  // namespace vexsim
