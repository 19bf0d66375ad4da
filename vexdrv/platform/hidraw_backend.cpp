// HID primitives on Linux hidraw.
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

#include "platform/fd_util.h"
#include "platform/hid_backend.h"

namespace vexdrv {
namespace {

constexpr unsigned kMaxInterfaces = 64;

// hidraw node numbers present, ascending, so index order is stable.
unsigned present_nodes(unsigned (&nodes)[kMaxInterfaces]) {
  unsigned n = 0;
  DIR *dir = opendir("/sys/class/hidraw");
  if (!dir) return 0;
  while (dirent *e = readdir(dir)) {
    if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
    char *end = nullptr;
    unsigned long v = std::strtoul(e->d_name + 6, &end, 10);
    if (end == e->d_name + 6 || *end != '\0' || n == kMaxInterfaces) continue;
    nodes[n++] = static_cast<unsigned>(v);
  }
  closedir(dir);
  for (unsigned i = 1; i < n; ++i)  // insertion sort: at most 64 entries
    for (unsigned j = i; j > 0 && nodes[j - 1] > nodes[j]; --j) {
      unsigned t = nodes[j];
      nodes[j] = nodes[j - 1];
      nodes[j - 1] = t;
    }
  return n;
}

class HidrawBackend final : public HidBackend {
 public:
  bool device_path(unsigned index, char (&path)[260]) override {
    if (index >= kMaxInterfaces) return false;
    unsigned nodes[kMaxInterfaces];
    unsigned n = present_nodes(nodes);
    if (index >= n) return false;
    std::snprintf(path, sizeof path, "/dev/hidraw%u", nodes[index]);
    return true;
  }

  int open(const char *path) override {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // not shared with other openers
      ::close(fd);
      return -1;
    }
    return move_above_stdio(fd);
  }

  bool ids(int fd, uint16_t &vendor, uint16_t &product) override {
    hidraw_devinfo info{};
    if (ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return false;
    vendor = static_cast<uint16_t>(info.vendor);
    product = static_cast<uint16_t>(info.product);
    return true;
  }

  int report_descriptor(int fd, std::span<uint8_t> out) override {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0) return -1;
    hidraw_report_descriptor desc{};
    desc.size = static_cast<uint32_t>(size) > HID_MAX_DESCRIPTOR_SIZE ? HID_MAX_DESCRIPTOR_SIZE : size;
    if (ioctl(fd, HIDIOCGRDESC, &desc) < 0) return -1;
    size_t n = desc.size < out.size() ? desc.size : out.size();
    std::memcpy(out.data(), desc.value, n);
    return static_cast<int>(n);
  }

  bool set_feature(int fd, std::span<const uint8_t> report) override {
    int r = ioctl(fd, HIDIOCSFEATURE(report.size()), report.data());
    return r >= 0;
  }

  bool get_feature(int fd, std::span<uint8_t> report) override {
    int r = ioctl(fd, HIDIOCGFEATURE(report.size()), report.data());
    return r > 0;
  }

  void close(int fd) override { ::close(fd); }
};

HidrawBackend hidraw;
HidBackend *current = &hidraw;

}  // namespace

HidBackend &hid_backend() { return *current; }
void set_hid_backend(HidBackend *b) { current = b ? b : &hidraw; }

}  // namespace vexdrv
