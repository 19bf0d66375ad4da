// The channel contract: one operations table per transport (open a reader,
// send one frame, receive one frame, close). open_device tries the tables in
// order; each handle keeps the table it was opened on, and exchange_frame and
// close_device go through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

struct Channel {
  const char *name;  // the channel word of the frame trace
  // The port and rate open_device was given (a channel may need neither): a
  // handle > 1, 0 when no reader is there, or a negative status.
  int32_t (*open)(int32_t port, int32_t rate);
  int16_t (*send)(int32_t handle, std::span<const uint8_t> frame);
  // Receives into `frame` (kMaxFrame bytes); `length` is the whole frame's size.
  int16_t (*receive)(int32_t handle, size_t &length, std::span<uint8_t> frame);
  void (*close)(int32_t handle);
};

// This system's tables: hidraw feature reports, termios serial ports.
extern const Channel usb_channel;
extern const Channel serial_channel;

// USB channel
int32_t hid_open_reader(uint32_t timeout_ms, uint32_t poll_interval_ms, uint16_t vendor, uint16_t product);
bool hid_device_path(unsigned index, char (&path)[260]);
int32_t hid_open_path(const char *path, uint16_t vendor, uint16_t product);
int16_t hid_send_frame(int32_t handle, std::span<const uint8_t> frame);
int16_t hid_set_report(int32_t handle, std::span<const uint8_t> piece);
int16_t hid_get_report(int32_t handle, std::span<uint8_t> out);
// Receives into `frame` (kMaxFrame bytes); `length` is the whole frame's size.
int16_t hid_receive_frame(int32_t handle, size_t &length, std::span<uint8_t> frame);
// Feature report length for report ID 6 from a raw HID report descriptor,
// 0 when the descriptor declares none (or is malformed).
uint16_t feature_report_length_for_id6(std::span<const uint8_t> descriptor);

// Serial channel
int32_t serial_open_reader(int32_t port, int32_t rate);
int32_t serial_open_port(int32_t port, int32_t rate);
int16_t serial_send_frame(int32_t handle, std::span<const uint8_t> frame);
// 0 with came=true/false, or RS_SERIAL_READ_FAILED.
int16_t serial_read_byte(int32_t handle, uint8_t &byte, bool &came);
int16_t serial_receive_frame(int32_t handle, size_t &length, std::span<uint8_t> frame);
uint32_t serial_rate(int32_t rate);  // the rate a request opens at
// Path port n opens: its binding, else /dev/ttyS<n>; nullptr above 31.
const char *serial_port_path(uint8_t port);

}  // namespace vexdrv
