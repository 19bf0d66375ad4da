// The real hidraw path end to end: a virtual HID device made through
// /dev/uhid with the reader's report descriptor, whose GET/SET_REPORT
// requests the simulator answers, so open_device and the exchanges run the
// real ioctls. Opt-in (VEXA_UHID_TEST=1): it adds a HID device to the
// machine for its duration. Skipped where /dev/uhid is missing or unusable,
// or where no hidraw node appears for the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_node.h"
#include "link/link_state.h"
#include "service_test_util.h"
#include "sim/uhid_device.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One virtual reader on uhid, answered by a thread of its own.
class UhidReader {
 public:
  UhidReader(vexsim::VirtualReader &reader, const Bytes &descriptor, const std::string &uniq)
      : device_(reader), uniq_(uniq) {
    error_ = device_.create(uniq, descriptor);
    if (!device_.created() || pipe2(stop_, O_CLOEXEC) != 0) return;
    responder_ = std::thread([this] { answer(); });
  }
  ~UhidReader() {
    if (responder_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      responder_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
  }
  bool created() const { return responder_.joinable(); }
  const std::string &error() const { return error_; }
  const std::string &uniq() const { return uniq_; }
  void unplug() {
    std::lock_guard lock(mutex_);
    device_.destroy();
  }
  // The device is destroyed as the kernel hands on the SET_REPORT after the
  // next `reports`: the library is then inside an exchange.
  void unplug_after(int reports) {
    std::lock_guard lock(mutex_);
    device_.on_set_report = [reports](vexsim::UhidDevice &d) mutable {
      if (reports-- == 0) d.destroy();
    };
  }

 private:
  void answer() {
    for (;;) {
      pollfd p[2] = {{device_.fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      std::lock_guard lock(mutex_);
      if (!device_.serve()) return;
    }
  }

  vexsim::UhidDevice device_;
  std::string uniq_, error_;
  std::mutex mutex_;
  int stop_[2] = {-1, -1};
  std::thread responder_;
};

// The reader's descriptor grown to the kernel's 4096 bytes with items that
// change nothing (a usage page, then Push/Pop pairs): hidraw hands out at
// most 4095 of them.
Bytes padded_descriptor() {
  auto d = vexsim::UsbEndpoint::descriptor();
  Bytes out(d.begin(), d.end());
  out.insert(out.end(), {0x06, 0x00, 0xFF});
  while (out.size() < 4096) out.insert(out.end(), {0xA4, 0xB4});
  return out;
}

class LinkUhid : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char *opt = std::getenv("VEXA_UHID_TEST");
    if (!opt || std::string(opt) != "1")
      GTEST_SKIP() << "opt-in: set VEXA_UHID_TEST=1 to create a virtual HID device";
    if (::access("/dev/uhid", F_OK) != 0)
      GTEST_SKIP() << "/dev/uhid is missing (kernel without CONFIG_UHID?)";
    if (::access("/dev/uhid", R_OK | W_OK) != 0)
      GTEST_SKIP() << "/dev/uhid is not readable and writable here";
    vexdrv::reset_link_state();
  }
  std::unique_ptr<UhidReader> plug(const std::string &uniq) {
    const Bytes desc = GetParam() ? padded_descriptor()
                                  : Bytes(vexsim::UsbEndpoint::descriptor().begin(),
                                          vexsim::UsbEndpoint::descriptor().end());
    return std::make_unique<UhidReader>(reader, desc, uniq);
  }
  vexsim::VirtualReader reader;
};

TEST_P(LinkUhid, RealIoctlsAgainstTheSimulatedReader) {
  const std::string uniq = "vexa-test-" + std::to_string(getpid());
  auto device = plug(uniq);
  if (!device->created()) GTEST_SKIP() << device->error();
  if (vexa_test::AwaitHidrawNode(uniq, 5000).empty())
    GTEST_SKIP() << "no hidraw node appeared in /dev for the uhid device";

  int32_t h = open_device(0, 115200);
  ASSERT_GT(h, 1);
  EXPECT_EQ(vexdrv::link_state().channel, &vexdrv::usb_channel);
  EXPECT_EQ(vexdrv_usb_report_length(), 255);

  uint8_t len = 0, version[100] = {};
  ASSERT_EQ(get_version(h, &len, version), RS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(version), len), reader.units().version);
  uint8_t data[200];
  for (int i = 0; i < 200; ++i) data[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(dev_writeeeprom(h, 0, 200, data), RS_OK);
  uint8_t back[200] = {};
  ASSERT_EQ(dev_readeeprom(h, 0, 200, back), RS_OK);
  EXPECT_EQ(std::memcmp(back, data, 200), 0);
  ASSERT_EQ(lcd_display_string(h, 3, 0, 16, reinterpret_cast<const uint8_t *>("0123456789ABCDEF")), RS_OK);

  // Unplugged: the kernel answers ENODEV, and the call says the reader is gone.
  device->unplug();
  EXPECT_EQ(dev_beep(h, 1, 1, 1), RS_USB_BAD_HANDLE);
  EXPECT_EQ(close_device(h), RS_OK);

  // Plugged in again: found anew.
  device = plug(uniq + "-again");
  ASSERT_TRUE(device->created());
  ASSERT_FALSE(vexa_test::AwaitHidrawNode(device->uniq(), 5000).empty());
  h = open_device(0, 115200);
  ASSERT_GT(h, 1);
  EXPECT_EQ(get_version(h, &len, version), RS_OK);
  EXPECT_EQ(close_device(h), RS_OK);
}

// The reader is held exclusively, and unplugged inside an exchange the call
// ends at once with the reader gone, not after the link's time-out.
TEST_P(LinkUhid, ASecondProgramIsRefusedAndAnUnplugMidExchangeFailsAtOnce) {
  const std::string uniq = "vexa-test-held-" + std::to_string(getpid());
  auto device = plug(uniq);
  if (!device->created()) GTEST_SKIP() << device->error();
  if (vexa_test::AwaitHidrawNode(uniq, 5000).empty())
    GTEST_SKIP() << "no hidraw node appeared in /dev for the uhid device";
  const int32_t h = open_device(0, 115200);
  ASSERT_GT(h, 1);

  const std::string vexctl = vexa_test::Env("VEXCTL");
  if (!vexctl.empty()) {
    vexa_test::TempDir dir;
    vexa_test::ChildProcess second({vexctl, "--port", "usb", "--json", "version"}, dir.path(), "vexctl");
    EXPECT_EQ(second.Wait(30000), 3) << second.Stdout() << second.Stderr();
    EXPECT_NE(second.Stdout().find("busy"), std::string::npos) << second.Stdout();
  }
  uint8_t len = 0, version[100] = {};
  ASSERT_EQ(get_version(h, &len, version), RS_OK);  // the holder is unaffected

  // The kernel fails the request in flight with EIO and removes the node a
  // moment later: the call fails as an I/O error (or, if the node is already
  // gone, as the reader unplugged), and never as a reader that did not answer.
  device->unplug_after(0);
  uint8_t data[200] = {};
  const int16_t st = dev_readeeprom(h, 0, 200, data);
  EXPECT_TRUE(st == RS_FAILED || st == RS_USB_BAD_HANDLE) << st;
  EXPECT_NE(vexdrv_last_failure(), VEXDRV_FAIL_TIMEOUT) << vexdrv_last_error();
  ASSERT_TRUE(vexa_test::AwaitHidrawNodeGone(uniq, 5000));
  EXPECT_EQ(dev_beep(h, 1, 1, 1), RS_USB_BAD_HANDLE);
  EXPECT_EQ(close_device(h), RS_OK);
}

INSTANTIATE_TEST_SUITE_P(Descriptor, LinkUhid, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Padded4096" : "Reader"; });

}  // namespace
