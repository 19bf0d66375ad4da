/* The one list of ReaderStatus values produced by the library itself.
   vexdrv.h expands it into the enum; the library expands it into
   vexdrv_status_name() and vexdrv_status_text(). Add a code here only. */
#ifndef VEXDRV_STATUS_H
#define VEXDRV_STATUS_H

#define VEXDRV_STATUS_LIST(X)                                                         \
  X(0, RS_OK, "success")                                                              \
  X(-1, RS_FAILED, "operation failed")                                                \
  X(-17, RS_USB_TIMEOUT, "no reply report from the USB reader in time")               \
  X(-18, RS_USB_BAD_HANDLE, "USB handle invalid, or the reader was unplugged")        \
  X(-19, RS_BAD_ARGUMENT, "argument out of range")                                    \
  X(-20, RS_PORT_IN_USE, "serial port held by another program")                       \
  X(-21, RS_PORT_OPEN_FAILED, "serial port cannot be opened")                         \
  X(-22, RS_PORT_STATE_FAILED, "serial port settings cannot be read")                 \
  X(-23, RS_PORT_SETUP_FAILED, "serial port settings refused")                        \
  X(-24, RS_SERIAL_WRITE_FAILED, "writing to the serial port failed")                 \
  X(-25, RS_SERIAL_READ_FAILED, "reading from the serial port failed")                \
  X(-33, RS_BAD_HANDLE, "invalid device handle")                                      \
  X(-34, RS_NO_START_BYTE, "no reply from the reader")                                \
  X(-35, RS_NO_END_BYTE, "reply frame broken off or too long")                        \
  X(-36, RS_BAD_CHECKSUM, "reply frame check byte wrong")                             \
  X(-37, RS_FRAME_TOO_LONG, "frame too long, or reply larger than the caller's area") \
  X(-49, RS_VALUE_READ_FAILED, "reading the value block failed")                      \
  X(-50, RS_VALUE_OVERFLOW, "value would overflow")                                   \
  X(-51, RS_VALUE_INSUFFICIENT, "value insufficient")                                 \
  X(-52, RS_ERASE_CHECK_FAILED, "erased area does not read back as FF")               \
  X(-53, RS_CARD_NOT_OPENED, "no card opened yet")                                    \
  X(-65, RS_PIN_LENGTH_NOT_SET, "PIN length not set")                                 \
  X(-66, RS_PIN_TIMEOUT_NOT_SET, "PIN pad timeout not set")

#endif
