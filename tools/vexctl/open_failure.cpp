#include "open_failure.h"

#include <cstring>

#include "vexdrv_linux.h"

namespace vexctl {

namespace {

std::string where(const PortChoice &port) {
  switch (port.kind) {
    case PortChoice::Kind::kUsb:
      return "on USB";
    case PortChoice::Kind::kCom:
      return "on USB or " + port.text;
    case PortChoice::Kind::kPath:
      return "on USB or " + port.path;
  }
  return {};
}

OpenFailureReason reason_of(std::string_view name, const PortChoice &port) {
#ifdef _WIN32
  // Windows answers "access denied" for a port another program holds.
  if (name == "permission" || name == "busy")
    return {"busy", "the reader " + where(port) + " is held by another program",
            "close the program using it (VexaMember, the Demo, a terminal program) and try again"};
#else
  if (name == "permission")
    return {"permission", "no permission to open the reader " + where(port),
            "the udev rule gives readers to the group vexa-reader: add yourself "
            "(sudo usermod -aG vexa-reader $USER; serial ports: dialout), then log out and in"};
  if (name == "busy")
    return {"busy", "the reader " + where(port) + " is held by another program",
            "close the program using it (VexaMember: systemctl stop vexa-member; pcscd, for PC/SC programs: "
            "systemctl stop pcscd; the Demo) and try again"};
#endif
  if (name == "not-serial")
    return {"not-serial", port.path + " is not a serial port", "check the path given with --port"};
  if (name == "io")
    return {"io", "input/output error opening the reader " + where(port),
            "unplug the reader, plug it in again and retry"};
  if (name == "timeout")
    return {"timeout", "a port opened " + where(port) + " but no reader answered",
            "check the cable, the power and --baud (the reader's rate)"};
  return {"no-reader", "no reader found " + where(port),
#ifdef _WIN32
          port.kind == PortChoice::Kind::kUsb
              ? "plug the reader in and check that the Device Manager lists it under HID devices"
              : "plug the reader in and check --port against the Device Manager's Ports (COM & LPT)"};
#else
          port.kind == PortChoice::Kind::kUsb
              ? "plug the reader in and check that lsusb lists it"
              : "plug the reader in (lsusb lists USB readers) and check --port"};
#endif
}

}  // namespace

OpenFailureReason describe_open_failure(const PortChoice &port, int32_t result) {
#ifdef VEXDRV_FAIL_NONE
  // The library keeps why the last open failed.
  OpenFailureReason reason;
  switch (vexdrv_last_failure()) {
    case VEXDRV_FAIL_PERMISSION:
      reason = reason_of("permission", port);
      break;
    case VEXDRV_FAIL_BUSY:
      reason = reason_of("busy", port);
      break;
    case VEXDRV_FAIL_NOT_SERIAL:
      reason = reason_of("not-serial", port);
      break;
    case VEXDRV_FAIL_IO:
      reason = reason_of("io", port);
      break;
    case VEXDRV_FAIL_TIMEOUT:
      reason = reason_of("timeout", port);
      break;
    default:
      reason = reason_of(result == 0 ? "timeout" : "no-reader", port);
      break;
  }
  reason.error_number = vexdrv_last_errno();
  const std::string detail = vexdrv_last_error();
  if (!detail.empty()) reason.message += " (" + detail + ")";
  return reason;
#else
  // Only the result of open_device to go by.
  switch (result) {
    case 0:
      return reason_of("timeout", port);
    case RS_PORT_IN_USE:
      return reason_of("busy", port);
    case RS_PORT_STATE_FAILED:
    case RS_PORT_SETUP_FAILED:
      return port.kind == PortChoice::Kind::kPath ? reason_of("not-serial", port) : reason_of("io", port);
    default:
      return reason_of("no-reader", port);
  }
#endif
}

}  // namespace vexctl
