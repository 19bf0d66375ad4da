#include "session.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <array>
#include <cctype>
#include <string>

#include "args.h"
#include "vexdrv_linux.h"

namespace vexctl {

namespace {
// A path given with --port is bound to this serial port number; the process
// binds nothing else, so it is free.
constexpr int32_t kPathPortNumber = 31;
// No serial port has this number: open_device looks at USB only.
constexpr int32_t kUsbOnly = -1;
constexpr std::array<int32_t, 5> kRates{9600, 19200, 38400, 57600, 115200};

// A handle is the opened node's file descriptor: a hidraw node is the USB
// reader. Without /proc, the USB report length tells whether this process
// found a USB reader at all.
bool opened_on_usb([[maybe_unused]] int32_t handle) {
#ifndef _WIN32
  char target[256];
  const std::string fd_link = "/proc/self/fd/" + std::to_string(handle);
  const ssize_t n = ::readlink(fd_link.c_str(), target, sizeof target - 1);
  if (n > 0) return std::string_view(target, static_cast<size_t>(n)).starts_with("/dev/hidraw");
#endif
  return vexdrv_usb_report_length() > 0;
}
}  // namespace

PortChoice parse_port(std::string_view text) {
  PortChoice choice;
  choice.text = std::string(text);
  std::string lower(text);
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "usb") return choice;
  if (lower.size() > 3 && lower.compare(0, 3, "com") == 0) {
    // Any case, as on the command line of Windows; the number as the library reads it.
    const int32_t number = vexdrv_com_port(("COM" + std::string(text.substr(3))).c_str());
    if (number < 0) throw UsageError("--port COMn: \"" + std::string(text) + "\" is not COM1..COM32");
    choice.kind = PortChoice::Kind::kCom;
    choice.number = number;
    return choice;
  }
  if (!text.empty() && text[0] == '/') {
    if (text.size() > 255) throw UsageError("--port: path longer than 255 bytes");
    choice.kind = PortChoice::Kind::kPath;
    choice.number = kPathPortNumber;
    choice.path = std::string(text);
    return choice;
  }
  throw UsageError("--port: \"" + std::string(text) + "\" is not usb, COM1..COM32 or a device path");
}

int baud_code(int32_t baud) {
  for (size_t i = 0; i < kRates.size(); ++i)
    if (kRates[i] == baud) return static_cast<int>(i);
  return -1;
}

int32_t parse_baud(std::string_view text) {
  const auto baud = static_cast<int32_t>(parse_number(text, "baud rate", 0, INT32_MAX));
  if (baud_code(baud) < 0)
    throw UsageError("baud rate: \"" + std::string(text) + "\" is not 9600, 19200, 38400, 57600 or 115200");
  return baud;
}

int32_t Session::handle() {
  if (handle_ > 1) return handle_;
  int32_t number = kUsbOnly;
  if (port_.kind == PortChoice::Kind::kPath) {
    vexdrv_bind_serial_port(port_.number, port_.path.c_str());
    number = port_.number;
  } else if (port_.kind == PortChoice::Kind::kCom) {
    number = port_.number;
  }
  const int32_t result = open_device(number, baud_);
  if (result <= 1) throw OpenFailure{result};
  handle_ = result;
  on_usb_ = opened_on_usb(handle_);
  return handle_;
}

std::string Session::channel_text() const {
  return on_usb_ ? "usb" : "serial " + (port_.kind == PortChoice::Kind::kPath ? port_.path : port_.text);
}

void Session::close() {
  if (handle_ > 1) close_device(handle_);
  handle_ = 0;
}

int32_t Session::reopen(int32_t baud) {
  close();
  baud_ = baud;
  return handle();
}

}  // namespace vexctl
