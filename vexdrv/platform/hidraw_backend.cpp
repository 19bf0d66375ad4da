// HID primitives on Linux hidraw.
#include "platform/hidraw_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/fd_util.h"

namespace vexdrv {
namespace {

constexpr unsigned kMaxInterfaces = 64;
// HIDIOCGRDESC refuses sizes above HID_MAX_DESCRIPTOR_SIZE - 1.
constexpr uint32_t kMaxDescriptor = HID_MAX_DESCRIPTOR_SIZE - 1;

// The N of "hidrawN" (digits only), or false.
bool node_number(std::string_view name, unsigned &number) {
  constexpr std::string_view kPrefix = "hidraw";
  // At least one and at most nine digits are taken, so the number stays below 1,000,000,000 and
  // cannot overflow 32 bits.
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 9 ||
      name.substr(0, kPrefix.size()) != kPrefix)
    return false;
  unsigned v = 0;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  number = v;
  return true;
}

// hidraw node numbers present, ascending, so index order is stable.
unsigned present_nodes(const char *class_dir, unsigned (&nodes)[kMaxInterfaces]) {
  unsigned n = 0;
  DIR *dir = opendir(class_dir);
  if (!dir) return 0;
  while (dirent *e = readdir(dir)) {
    unsigned v = 0;
    // Entries such as "." and ".." fail the name test; once the array is full, further nodes are
    // skipped.
    if (!node_number(e->d_name, v) || n == kMaxInterfaces) continue;
    nodes[n++] = v;
  }
  closedir(dir);
  // The folder is read in no fixed order. Nodes read as 10, 0, 2 end up as 0, 2, 10, so index 1
  // means hidraw2.
  for (unsigned i = 1; i < n; ++i)  // insertion sort: at most 64 entries
    for (unsigned j = i; j > 0 && nodes[j - 1] > nodes[j]; --j) {
      unsigned t = nodes[j];
      nodes[j] = nodes[j - 1];
      nodes[j - 1] = t;
    }
  return n;
}

void copy_folder(std::string_view from, char (&to)[256]) {
  // The terminator comes from the zeroed destination, so 255 characters is the longest folder that
  // fits.
  if (from.size() < sizeof to) std::memcpy(to, from.data(), from.size());  // else left empty
}
}  // namespace

HidrawBackend::HidrawBackend(std::string_view class_dir, std::string_view dev_dir) {
  copy_folder(class_dir, class_dir_);
  copy_folder(dev_dir, dev_dir_);
}

bool HidrawBackend::device_path(unsigned index, char (&path)[260]) {
  // With an empty device folder the path would be built at the root, as "/hidraw0", so nothing is
  // found instead.
  if (index >= kMaxInterfaces || dev_dir_[0] == '\0') return false;
  unsigned nodes[kMaxInterfaces];
  // The folder is read anew on each call, so an index can mean another node once a device comes or
  // goes.
  unsigned n = present_nodes(class_dir_, nodes);
  if (index >= n) return false;
  const int len = std::snprintf(path, sizeof path, "%s/hidraw%u", dev_dir_, nodes[index]);
  return len > 0 && static_cast<size_t>(len) < sizeof path;
}

IdsBeforeOpen HidrawBackend::ids_before_open(const char *path, uint16_t &vendor, uint16_t &product) {
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  unsigned number = 0;
  // Only the last part of the path is used; the record is looked up under the class folder,
  // whatever folder the node is in.
  if (!node_number(name, number)) return IdsBeforeOpen::unreadable;
  char uevent[512];
  const int len = std::snprintf(uevent, sizeof uevent, "%s/hidraw%u/device/uevent", class_dir_, number);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof uevent) return IdsBeforeOpen::unreadable;
  const int fd = ::open(uevent, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IdsBeforeOpen::unreadable;
  char text[4096];
  size_t have = 0;
  // Reads may come in pieces, so they are gathered until end of file, an error or a full buffer.
  // What arrived is then parsed, and an empty text comes out as unreadable.
  for (;;) {
    const ssize_t r = ::read(fd, text + have, sizeof text - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<size_t>(r);
    if (have == sizeof text) break;
  }
  ::close(fd);
  return parse_hid_uevent(std::string_view(text, have), vendor, product) ? IdsBeforeOpen::known
                                                                         : IdsBeforeOpen::unreadable;
}

int HidrawBackend::open(const char *path) {
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // The lock is advisory: it keeps out only openers that also use flock. LOCK_NB makes a held node
  // fail at once with EWOULDBLOCK, which failure_kind_of_open_error reports as busy.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // not shared with other openers
    const int err = errno;
    ::close(fd);
    errno = err;  // callers tell a held node from others by it
    return -1;
  }
  // The lock belongs to the open file description, so it survives the move to a duplicate and the
  // closing of the old number.
  return move_above_stdio(fd);
}

bool HidrawBackend::ids(int fd, uint16_t &vendor, uint16_t &product) {
  hidraw_devinfo info{};
  if (ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return false;
  // The kernel structure holds the IDs as signed 16-bit values; the cast turns a negative one
  // back, such as -32768 into 0x8000.
  vendor = static_cast<uint16_t>(info.vendor);
  product = static_cast<uint16_t>(info.product);
  return true;
}

int HidrawBackend::report_descriptor(int fd, std::span<uint8_t> out) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0) return -1;
  hidraw_report_descriptor desc{};
  // The kernel copies as many bytes as this field asks for, so it must be set before the call.
  desc.size = static_cast<uint32_t>(size) > kMaxDescriptor ? kMaxDescriptor : static_cast<uint32_t>(size);
  if (ioctl(fd, HIDIOCGRDESC, &desc) < 0) return -1;
  // A descriptor larger than out is cut, and the return value is the number of bytes copied, not
  // the full size.
  size_t n = desc.size < out.size() ? desc.size : out.size();
  std::memcpy(out.data(), desc.value, n);
  return static_cast<int>(n);
}

bool HidrawBackend::set_feature(int fd, std::span<const uint8_t> report) {
  // The report's length is encoded in the request number itself, so the kernel learns the size
  // from there.
  return ioctl(fd, HIDIOCSFEATURE(report.size()), report.data()) >= 0;
}

bool HidrawBackend::get_feature(int fd, std::span<uint8_t> report) {
  // The ioctl returns the number of bytes received, so 0 counts as no report.
  return ioctl(fd, HIDIOCGFEATURE(report.size()), report.data()) > 0;
}

bool HidrawBackend::gone(int fd) {
  // Every hidraw ioctl on a node whose device was removed fails with ENODEV;
  // this one stays in the kernel and never reaches the device.
  hidraw_devinfo info{};
  // Failures other than ENODEV answer false, so the device then still counts as present.
  return ioctl(fd, HIDIOCGRAWINFO, &info) < 0 && errno == ENODEV;
}

void HidrawBackend::close(int fd) {
  ::close(fd);
}

namespace {
HidrawBackend hidraw;
HidBackend *current = &hidraw;
}  // namespace

HidBackend &hid_backend() {
  return *current;
}
void set_hid_backend(HidBackend *b) {
  current = b ? b : &hidraw;
}

}  // namespace vexdrv
