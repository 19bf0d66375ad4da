// The serial channel: port numbers 0-31, the system's name of port n unless
// bound to another path, 8N1 raw, one byte written and drained at a time.
#include <cstring>

#include "link/channel.h"
#include "link/exchange.h"
#include "link/last_failure.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/serial_backend.h"
#include "platform/system_error.h"
#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

constexpr unsigned kPorts = SerialBindings::kPorts;

int32_t open_reader(int32_t port, int32_t rate) {
  return serial_open_reader(port & 0xFF, rate);
}
void close_port(int32_t handle) {
  serial_backend().close(handle);
}

}  // namespace

const Channel serial_channel = {
    .name = "serial",
    .open = open_reader,
    .send = serial_send_frame,
    .receive = serial_receive_frame,
    .close = close_port,
};

const char *serial_port_path(uint8_t port) {
  if (port >= kPorts) return nullptr;
  SerialBindings &ports = serial_bindings();
  if (ports.bound[port][0]) return ports.bound[port];
  serial_port_default_path(port, ports.default_path);
  return ports.default_path;
}

uint32_t serial_rate(int32_t rate) {
  switch (rate) {
    case 19200:
    case 38400:
    case 57600:
    case 115200:
      return static_cast<uint32_t>(rate);
    // Rates outside the list, 0 and negative ones included, open at 9600 instead of failing.
    default:
      return 9600;
  }
}

int32_t serial_open_port(int32_t port, int32_t rate) {
  // The low byte alone counts: 256 opens port 0, and -1 becomes 255, which has no path and is
  // refused.
  const char *path = serial_port_path(static_cast<uint8_t>(port & 0xFF));
  if (!path) return RS_BAD_ARGUMENT;
  int fd = serial_backend().open(path, serial_rate(rate), kPortReadTimeoutMs);
  if (fd < 0) {
    // Read before any other call can change the system's error.
    const int err = system_error();
    switch (fd) {
      case RS_PORT_IN_USE:
        note_failure(VEXDRV_FAIL_BUSY, err, path, "held by another program");
        break;
      case RS_PORT_STATE_FAILED:
      case RS_PORT_SETUP_FAILED:
        note_failure(VEXDRV_FAIL_NOT_SERIAL, err, path, "not a serial device");
        break;
      default:
        note_failure(failure_kind_of_open_error(err), err, path);
        break;
    }
  }
  // The table copies the path, so later bindings leave this handle's name alone. A port that
  // cannot be tracked is closed again, as close_device would not close it.
  if (fd > 1 && !track_handle(fd, serial_channel, path, port & 0xFF)) {
    serial_backend().close(fd);
    return RS_PORT_OPEN_FAILED;
  }
  return fd;
}

int32_t serial_open_reader(int32_t port, int32_t rate) {
  int32_t h = serial_open_port(port, rate);
  // A failed open leaves no process-wide channel; serial_open_port alone does not touch it.
  link_state().channel = h > 1 ? &serial_channel : nullptr;
  return h;
}

int16_t serial_send_frame(int32_t handle, std::span<const uint8_t> frame) {
  SerialBackend &port = serial_backend();
  // Purged before the first byte goes out, since a purge after it could drop part of the reply.
  port.purge(handle);
  for (uint8_t b : frame)
    if (!port.write_byte(handle, b)) {
      note_failure(VEXDRV_FAIL_IO, system_error(), handle_path(handle));
      return RS_SERIAL_WRITE_FAILED;
    }
  return RS_OK;
}

int16_t serial_read_byte(int32_t handle, uint8_t &byte, bool &came) {
  came = false;
  const uint32_t start = clock().tick_ms();
  for (;;) {
    int r = serial_backend().read_byte(handle, byte);
    if (r == SerialBackend::kHungUp) {
      // As an unplugged USB reader: fail now, not after the link timeout.
      note_failure(VEXDRV_FAIL_IO, kUnpluggedError, handle_path(handle), "the line hung up");
      return RS_SERIAL_READ_FAILED;
    }
    if (r < 0) {
      note_failure(VEXDRV_FAIL_IO, system_error(), handle_path(handle));
      return RS_SERIAL_READ_FAILED;
    }
    if (r == 1) {
      came = true;
      return RS_OK;
    }
    if (elapsed_since(start) > link_state().link_timeout_ms) {
      note_failure(VEXDRV_FAIL_TIMEOUT, 0, handle_path(handle), "the reader did not answer in time");
      return RS_OK;
    }
  }
}

int16_t serial_receive_frame(int32_t handle, size_t &length, std::span<uint8_t> frame) {
  if (frame.size() < kMaxFrame) return RS_NO_END_BYTE;
  bool came = false;
  int16_t st = serial_read_byte(handle, frame[0], came);
  if (st != RS_OK) return st;
  if (!came || frame[0] != 0x02) return RS_NO_START_BYTE;
  for (size_t i = 1; i < 3; ++i) {
    st = serial_read_byte(handle, frame[i], came);
    if (st != RS_OK) return st;
    if (!came) return RS_NO_END_BYTE;
  }
  const size_t payload = static_cast<size_t>(frame[1]) << 8 | frame[2];
  // The length field can say up to 65535, but 65525 is the most that fits beside the 5 framing
  // bytes.
  if (payload > kMaxPayload) return RS_NO_END_BYTE;  // would not fit the frame area
  const size_t total = payload + 5;
  // Set before the body arrives, so the caller has the size even when the checksum fails.
  length = total;
  for (size_t i = 3; i < total; ++i) {
    st = serial_read_byte(handle, frame[i], came);
    if (st != RS_OK) return st;
    if (!came) return RS_NO_END_BYTE;
  }
  if (frame[total - 1] != 0x03) return RS_NO_END_BYTE;
  // Covers payload and check byte, whose XOR is 0 when intact: payload 00 00 01 has check byte 01,
  // total is 8 and the span is the 4 bytes from offset 3.
  return check_frame_bcc(frame.subspan(3, total - 4));
}

}  // namespace vexdrv

extern "C" VEXDRV_API int16_t VEXDRV_CALL vexdrv_bind_serial_port(int32_t port, const char *path) {
  if (port < 0 || port >= static_cast<int32_t>(vexdrv::kPorts)) return RS_BAD_ARGUMENT;
  if (!path) {
    vexdrv::serial_bindings().bound[port][0] = '\0';
    return RS_OK;
  }
  const size_t n = std::strlen(path);
  if (n >= vexdrv::SerialBindings::kPathMax) return RS_BAD_ARGUMENT;
  std::memcpy(vexdrv::serial_bindings().bound[port], path, n + 1);
  return RS_OK;
}

extern "C" VEXDRV_API int32_t VEXDRV_CALL vexdrv_com_port(const char *name) {
  if (!name || std::strncmp(name, "COM", 3) != 0) return -1;
  const char *digits = name + 3;
  if (digits[0] < '1' || digits[0] > '9') return -1;  // no leading zero, no sign
  int32_t n = 0;
  for (const char *d = digits; *d != '\0'; ++d) {
    if (*d < '0' || *d > '9' || d - digits >= 2) return -1;
    n = n * 10 + (*d - '0');
  }
  return n <= static_cast<int32_t>(vexdrv::kPorts) ? n - 1 : -1;
}
