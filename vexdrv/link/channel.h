// The channel contract: one operations table per transport (open a reader,
// send one frame, receive one frame, close). open_device tries the tables in
// order; each handle keeps the table it was opened on, and exchange_frame and
// close_device go through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

// What each slot promises. A slot that meets a system failure (open, write,
// read, unplug, time-out) records it itself (note_failure, with the handle's
// path); a frame that came but is malformed is left to exchange_frame, which
// records "reply frame damaged" when nothing else was. None takes heap or logs.
struct Channel {
  const char *name;  // the channel word of the frame trace
  // open: given the port and rate open_device was given (a channel may need
  // neither). Returns a handle > 1 that it has tracked (track_handle) and made
  // the process-wide channel, 0 when no reader is there, or a negative status;
  // on anything but a handle the process-wide channel is none. Does not wait
  // for the reader: open_device's first exchange is the probe.
  int32_t (*open)(int32_t port, int32_t rate);
  // send: the whole frame out. RS_OK, or a negative status when the device
  // refused it or is gone. Blocks only as long as the device takes the bytes.
  int16_t (*send)(int32_t handle, std::span<const uint8_t> frame);
  // receive: one whole frame into `frame` (kMaxFrame bytes), its size in
  // `length` (set once the header came). RS_OK, RS_BAD_CHECKSUM for a whole
  // frame whose check byte is wrong, or another negative status (nothing, a
  // partial or malformed frame, a gone device). Blocks up to the link's
  // timeout, polling at its poll interval (link_state()).
  int16_t (*receive)(int32_t handle, size_t &length, std::span<uint8_t> frame);
  // close: releases the handle. Never fails, never blocks; close_device
  // untracks it.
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
