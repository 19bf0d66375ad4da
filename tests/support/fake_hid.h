// A report-level HID fake for the USB channel: devices with their IDs and
// report descriptors, every report sent recorded, get-feature answered from
// a queue of reports, each optionally delayed on the fake clock.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "platform/hid_backend.h"
#include "recording_reader.h"

namespace vexa_test {

// A report descriptor declaring feature report ID 6 of `bytes_after_id` bytes.
inline Bytes descriptor_id6(unsigned bytes_after_id) {
  const auto low = static_cast<uint8_t>(bytes_after_id), high = static_cast<uint8_t>(bytes_after_id >> 8);
  // clang-format off
  return {0x06, 0x00, 0xFF,   // usage page (vendor)
          0x09, 0x01,         // usage
          0xA1, 0x01,         // collection
          0x85, 0x06,         // report ID 6
          0x75, 0x08,         // report size 8
          0x96, low, high,    // report count
          0x09, 0x01,         // usage
          0xB1, 0x02,         // feature
          0xC0};              // end collection
  // clang-format on
}

struct FakeDevice {
  uint16_t vendor, product;
  Bytes descriptor;
  bool open = false;
};

// Report-level fake: records every report sent, answers get-feature requests
// from a queue of reports, each optionally delayed on the fake clock.
class FakeHid : public vexdrv::HidBackend {
 public:
  explicit FakeHid(vexa_test::FakeClock &c) : clock_(c) { vexdrv::set_hid_backend(this); }
  ~FakeHid() override { vexdrv::set_hid_backend(nullptr); }

  std::vector<FakeDevice> devices;
  std::vector<Bytes> sent;
  int refuse_from = -1;  // index of the first refused set-feature report
  struct Pending {
    Bytes report;
    uint32_t ready_after_ms;  // counted from the first request for it
  };
  std::deque<Pending> replies;
  int requests = 0;
  bool unplugged = false;  // discovery finds nothing (open handles stay usable)

  void queue_frame(const Bytes &frame, uint32_t delay_ms = 0) {
    for (size_t off = 0; off < frame.size(); off += 254) {
      Bytes r(255, 0);
      r[0] = 6;
      std::memcpy(r.data() + 1, frame.data() + off, std::min<size_t>(254, frame.size() - off));
      replies.push_back({r, delay_ms});
    }
  }

  bool device_path(unsigned index, char (&path)[260]) override {
    if (unplugged || index >= devices.size()) return false;
    std::snprintf(path, sizeof path, "/fake/%u", index);
    return true;
  }
  int open(const char *path) override {
    unsigned i = static_cast<unsigned>(std::stoul(std::string(path).substr(6)));
    devices[i].open = true;
    return 100 + static_cast<int>(i);
  }
  bool ids(int fd, uint16_t &v, uint16_t &p) override {
    v = devices[fd - 100].vendor;
    p = devices[fd - 100].product;
    return true;
  }
  int report_descriptor(int fd, std::span<uint8_t> out) override {
    auto &d = devices[fd - 100].descriptor;
    std::memcpy(out.data(), d.data(), d.size());
    return static_cast<int>(d.size());
  }
  void close(int fd) override { devices[fd - 100].open = false; }
  bool set_feature(int, std::span<const uint8_t> r) override {
    if (refuse_from >= 0 && static_cast<int>(sent.size()) >= refuse_from) return false;
    sent.emplace_back(r.begin(), r.end());
    return true;
  }
  bool get_feature(int, std::span<uint8_t> r) override {
    ++requests;
    clock_.advance(1);  // each request takes a little time
    if (replies.empty()) return false;
    auto &p = replies.front();
    if (!started_) {
      started_ = true;
      first_request_ = clock_.tick_ms();
    }
    if (clock_.tick_ms() - first_request_ < p.ready_after_ms) return false;
    std::memcpy(r.data(), p.report.data(), std::min(r.size(), p.report.size()));
    replies.pop_front();
    started_ = false;
    return true;
  }

 private:
  vexa_test::FakeClock &clock_;
  bool started_ = false;
  uint32_t first_request_ = 0;
};

}  // namespace vexa_test
