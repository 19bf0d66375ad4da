// The USB channel: a Vexa reader is a HID device and every frame byte travels
// in feature reports of ID 6, 254 frame bytes per report.
#include <cstring>

#include "link/channel.h"
#include "link/exchange.h"
#include "link/last_failure.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/system_error.h"
#include "reader_ids.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

constexpr uint8_t kReportId = 6;
constexpr size_t kReportBuffer = 300;
constexpr size_t kFrameBytesPerReport = 254;
// A report must carry its ID and 254 frame bytes, and fit our buffer.
constexpr uint16_t kMinReportLength = 1 + kFrameBytesPerReport;
constexpr uint16_t kMaxReportLength = kReportBuffer;
constexpr size_t kMaxDescriptor = 4095;  // the most hidraw hands out

// The first reader found, in the order of the known IDs; port and rate are
// the serial channel's.
int32_t open_reader(int32_t /*port*/, int32_t /*rate*/) {
  for (const UsbId &id : kReaderIds)
    if (const int32_t handle = hid_open_reader(kUsbProbeTiming.timeout_ms, kUsbProbeTiming.poll_interval_ms,
                                               id.vendor, id.product);
        handle != 0)
      return handle;
  return 0;
}

void close_reader(int32_t handle) {
  hid_backend().close(handle);
}

}  // namespace

uint16_t HidBackend::feature_report_length(int fd) {
  uint8_t desc[kMaxDescriptor];
  // A descriptor that cannot be read counts as length 0, which hid_open_reader rejects.
  const int n = report_descriptor(fd, desc);
  return n > 0 ? feature_report_length_for_id6(std::span<const uint8_t>(desc, static_cast<size_t>(n))) : 0;
}

const Channel usb_channel = {
    .name = "usb",
    .open = open_reader,
    .send = hid_send_frame,
    .receive = hid_receive_frame,
    .close = close_reader,
};

bool hid_device_path(unsigned index, char (&path)[260]) {
  // Ends the caller's search at 64 nodes, whatever the backend offers.
  if (index >= 64) return false;
  return hid_backend().device_path(index, path);
}

// Returns an open descriptor whose IDs match, or -1. A mismatch notes no failure, so a reason
// noted for an earlier node survives the rest of the search.
int32_t hid_open_path(const char *path, uint16_t vendor, uint16_t product) {
  HidBackend &hid = hid_backend();
  // Opening takes an exclusive lock: never do it to another program's device.
  uint16_t v = 0, p = 0;
  switch (hid.ids_before_open(path, v, p)) {
    case IdsBeforeOpen::known:
      if (v != vendor || p != product) return -1;
      break;
    case IdsBeforeOpen::unreadable:
      return -1;
    // Unknown IDs do not rule the node out; the check after opening decides.
    case IdsBeforeOpen::unknown:
      break;
  }
  int fd = hid.open(path);
  if (fd < 0) {
    // A node with the reader's IDs that we may not open is the reason
    // open_device finds nothing: name it.
    const int err = system_error();
    const int32_t kind = failure_kind_of_open_error(err);
    note_failure(kind, err, path, kind == VEXDRV_FAIL_BUSY ? "held by another program" : nullptr);
    return -1;
  }
  // Checked again on the open node: the number may have passed to another device meanwhile.
  if (!hid.ids(fd, v, p) || v != vendor || p != product) {
    hid.close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vexdrv

extern "C" VEXDRV_API int16_t VEXDRV_CALL vexdrv_usb_reader(int32_t index, char *path, int32_t path_size,
                                                            uint16_t *vendor, uint16_t *product) {
  using namespace vexdrv;
  if (index < 0 || path == nullptr || path_size < 2 || vendor == nullptr || product == nullptr)
    return RS_BAD_ARGUMENT;
  HidBackend &hid = hid_backend();
  char node[260];
  for (const UsbId &id : kReaderIds) {
    for (unsigned n = 0; hid_device_path(n, node); ++n) {
      uint16_t v = 0, p = 0;
      if (hid.ids_before_open(node, v, p) != IdsBeforeOpen::known || v != id.vendor || p != id.product)
        continue;
      if (index-- > 0) continue;
      std::strncpy(path, node, static_cast<size_t>(path_size) - 1);
      path[path_size - 1] = '\0';
      *vendor = v;
      *product = p;
      return 1;
    }
  }
  return 0;
}

namespace vexdrv {

int32_t hid_open_reader(uint32_t timeout_ms, uint32_t poll_interval_ms, uint16_t vendor, uint16_t product) {
  HidBackend &hid = hid_backend();
  char path[260];
  for (unsigned index = 0; hid_device_path(index, path); ++index) {
    int32_t fd = hid_open_path(path, vendor, product);
    if (fd <= 1) continue;
    const uint16_t len = hid.feature_report_length(fd);
    if (len < kMinReportLength || len > kMaxReportLength || !track_handle(fd, usb_channel, path)) {
      hid.close(fd);
      continue;
    }
    link_state().feature_report_length = len;
    link_state().channel = &usb_channel;
    use_timing({.timeout_ms = timeout_ms, .poll_interval_ms = poll_interval_ms});
    return fd;
  }
  link_state().channel = nullptr;
  return 0;
}

int16_t hid_set_report(int32_t handle, std::span<const uint8_t> piece) {
  if (handle <= 0) return RS_USB_BAD_HANDLE;
  // Zeroed so that a short piece is padded to the report length: 10 frame bytes in a 255-byte
  // report leave 244 zeros.
  uint8_t report[kReportBuffer] = {};
  report[0] = kReportId;
  const size_t n = piece.size() < kFrameBytesPerReport ? piece.size() : kFrameBytesPerReport;
  std::memcpy(report + 1, piece.data(), n);
  const size_t len = link_state().feature_report_length;
  // Keeps the span below inside the buffer; the length is 0 before a USB reader has been opened.
  if (len < 2 || len > kReportBuffer) return RS_FAILED;
  HidBackend &hid = hid_backend();
  if (hid.set_feature(handle, std::span<const uint8_t>(report, len))) return RS_OK;
  // Taken before gone runs, which could replace the system's error.
  const int err = system_error();
  if (hid.gone(handle)) {
    note_failure(VEXDRV_FAIL_IO, kUnpluggedError, handle_path(handle), "reader unplugged");
    return RS_USB_BAD_HANDLE;
  }
  note_failure(VEXDRV_FAIL_IO, err, handle_path(handle));
  return RS_FAILED;
}

int16_t hid_send_frame(int32_t handle, std::span<const uint8_t> frame) {
  if (frame.size() > kMaxFrame) return RS_FRAME_TOO_LONG;
  // A 600-byte frame goes out as 254, 254 and 92 bytes. The first failed report ends the send, and
  // an empty frame sends nothing.
  for (size_t off = 0; off < frame.size(); off += kFrameBytesPerReport) {
    const size_t n = frame.size() - off < kFrameBytesPerReport ? frame.size() - off : kFrameBytesPerReport;
    int16_t st = hid_set_report(handle, frame.subspan(off, n));
    if (st != RS_OK) return st;
  }
  return RS_OK;
}

int16_t hid_get_report(int32_t handle, std::span<uint8_t> out) {
  if (handle <= 0) return RS_USB_BAD_HANDLE;
  Clock &clk = clock();
  const LinkState &ls = link_state();
  const uint32_t start = clk.tick_ms();
  const uint32_t first_wait = ls.poll_interval_ms;
  // One interval passes before the first read of every report, so a reply of three reports waits
  // at least three.
  if (first_wait) clk.sleep_ms(first_wait);
  const size_t len = ls.feature_report_length <= kReportBuffer ? ls.feature_report_length : kReportBuffer;
  const size_t count = out.size() < kReportBuffer - 1 ? out.size() : kReportBuffer - 1;
  HidBackend &hid = hid_backend();
  for (;;) {
    uint8_t report[kReportBuffer] = {};
    report[0] = kReportId;
    std::memset(out.data(), 0, out.size());
    if (len >= 1 && hid.get_feature(handle, std::span<uint8_t>(report, len)) && report[0] == kReportId) {
      // count may pass the report's length, where the zeroed buffer supplies zeros: 299 bytes
      // taken from a 255-byte report are 254 data bytes and 45 zeros.
      std::memcpy(out.data(), report + 1, count);
      return RS_OK;
    }
    // An unplugged reader answers no more: fail now, not after the link timeout.
    if (hid.gone(handle)) {
      note_failure(VEXDRV_FAIL_IO, kUnpluggedError, handle_path(handle), "reader unplugged");
      return RS_USB_BAD_HANDLE;
    }
    if (ls.poll_interval_ms) clk.sleep_ms(ls.poll_interval_ms);
    // Checked after a read and a sleep, so even a timeout of 0 allows one try.
    if (elapsed_since(start) >= ls.link_timeout_ms) {
      note_failure(VEXDRV_FAIL_TIMEOUT, 0, handle_path(handle), "the reader did not answer in time");
      return RS_USB_TIMEOUT;
    }
  }
}

int16_t hid_receive_frame(int32_t handle, size_t &length, std::span<uint8_t> frame) {
  uint8_t data[kReportBuffer - 1];
  int16_t st = hid_get_report(handle, data);
  if (st != RS_OK) return st;
  if (data[0] != 0x02) return RS_NO_START_BYTE;
  const size_t payload = static_cast<size_t>(data[1]) << 8 | data[2];
  // These two bounds let the copies below go without further checks: total is at most 65530, the
  // least size frame may have.
  if (payload > kMaxPayload || frame.size() < kMaxFrame) return RS_NO_END_BYTE;
  const size_t total = payload + 5;
  length = total;
  // At most 254 bytes count per report, though data holds 299: a payload of 600 makes total 605,
  // taken as 254, 254 and 97.
  size_t have = total < kFrameBytesPerReport ? total : kFrameBytesPerReport;
  std::memcpy(frame.data(), data, have);
  while (have < total) {
    // Each further report has the whole link timeout to itself.
    st = hid_get_report(handle, data);
    if (st != RS_OK) return st;
    const size_t n = total - have < kFrameBytesPerReport ? total - have : kFrameBytesPerReport;
    std::memcpy(frame.data() + have, data, n);
    have += n;
  }
  // The end byte is tested before the checksum, so a frame wrong in both gives RS_NO_END_BYTE.
  if (frame[total - 1] != 0x03) return RS_NO_END_BYTE;
  return check_frame_bcc(frame.subspan(3, total - 4));
}

}  // namespace vexdrv

// 0 until a USB reader has been opened; a search that finds none leaves the last value.
extern "C" VEXDRV_API int32_t VEXDRV_CALL vexdrv_usb_report_length(void) {
  return vexdrv::link_state().feature_report_length;
}
