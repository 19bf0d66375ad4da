// The reader of one invocation: where it is (--port, --baud), opened on first
// use, closed at the end.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vexctl {

// usb, COM1..COM32, or a device path (bound to a serial port number).
struct PortChoice {
  enum class Kind { kUsb, kCom, kPath } kind = Kind::kUsb;
  int32_t number = 0;  // the library's serial port number
  std::string path;
  std::string text;  // as given, for messages
};

PortChoice parse_port(std::string_view text);
int32_t parse_baud(std::string_view text);
// The serial rate code of dev_setbaud for `baud`, or -1.
int baud_code(int32_t baud);

// open_device found no usable reader.
struct OpenFailure {
  int32_t result;
};

class Session {
 public:
  Session(PortChoice port, int32_t baud) : port_(std::move(port)), baud_(baud) {}
  ~Session() { close(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The open handle; throws OpenFailure.
  int32_t handle();
  void close();
  // Closes and opens again at `baud` (after the reader's rate changed).
  int32_t reopen(int32_t baud);
  const PortChoice &port() const { return port_; }
  bool is_open() const { return handle_ > 1; }
  // The channel the open reader answered on: a USB reader is looked for
  // first, so it may be USB whatever --port named.
  bool on_usb() const { return on_usb_; }
  // "usb", or "serial PORT" as --port gave it.
  std::string channel_text() const;
  int32_t baud() const { return baud_; }

 private:
  PortChoice port_;
  int32_t baud_;
  int32_t handle_ = 0;
  bool on_usb_ = false;
};

}  // namespace vexctl
