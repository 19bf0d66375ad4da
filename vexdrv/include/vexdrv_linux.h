/* The library's additions (Linux and Windows). Not part of the portable
 * 117-function interface. */
#ifndef VEXDRV_LINUX_H
#define VEXDRV_LINUX_H

#include "vexdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Binds serial port number `port` (0-31) to a device path such as
 * /dev/ttyUSB0 or a simulator's pseudo-terminal link (on Windows a device
 * name such as \\.\CNCA0); open_device(port, ...)
 * then opens that path instead of /dev/ttyS<port>. A NULL or empty path
 * removes the binding. Returns RS_OK, or RS_BAD_ARGUMENT for a port above 31
 * or a path longer than 255 bytes. */
VEXDRV_API int16_t VEXDRV_CALL vexdrv_bind_serial_port(int32_t port, const char *path);

/* The serial port number (0-31) of a Windows-style port name "COM1" ...
 * "COM32", as open_device and vexdrv_bind_serial_port take it; -1 for any
 * other text (lower case, a leading zero, a sign, NULL). Programs that offer
 * fewer ports compare the answer with their own highest port. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_com_port(const char *name);

/* The RS_ name and an English description of a ReaderStatus. Reader-reported
 * values give "READER_STATUS" and "reader reported a failure". Never NULL. */
VEXDRV_API const char *VEXDRV_CALL vexdrv_status_name(int16_t status);
VEXDRV_API const char *VEXDRV_CALL vexdrv_status_text(int16_t status);

/* Length in bytes, report ID included, of the feature report of the USB
 * reader that open_device found last, as its report descriptor declares it;
 * 0 before any USB reader was found. For technicians checking a reader. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_usb_report_length(void);

/* The character cells lcd_display_string would send for `text` at `column`,
 * without a reader: one 16-byte cell per text byte (8 x 16 pixels, bytes 0-7
 * the pixel columns of rows 0-7, bytes 8-15 those of rows 8-15, bit 7 the
 * top pixel), drawn with the same fonts. Fills length x 16 bytes of `cells`
 * and leaves the rest alone. Returns RS_OK, or RS_BAD_ARGUMENT for a column
 * or length lcd_display_string refuses, a NULL text or cells with length
 * above 0, or cells_size below length x 16. For previews of the display. */
VEXDRV_API int16_t VEXDRV_CALL vexdrv_lcd_render(int16_t column, int16_t length, const uint8_t *text,
                                                 uint8_t *cells, int32_t cells_size);

/* clang-format off */
/* Why the last failing call on this thread failed, as the operating system told it. */
#define VEXDRV_FAIL_NONE 0          /* last call succeeded or nothing failed yet */
#define VEXDRV_FAIL_NO_READER 1     /* no reader found / no such device node */
#define VEXDRV_FAIL_PERMISSION 2    /* EACCES/EPERM opening the node (udev rule, group) */
#define VEXDRV_FAIL_BUSY 3          /* port held by another program (EBUSY, or our exclusive lock) */
#define VEXDRV_FAIL_NOT_SERIAL 4    /* the path is not a serial device (tcgetattr ENOTTY, ...) */
#define VEXDRV_FAIL_IO 5            /* read/write/ioctl failure, unplug */
#define VEXDRV_FAIL_TIMEOUT 6       /* the reader did not answer in time */
/* open_device and every call that talks to the reader set these: cleared when
 * the call starts, filled in when it fails for one of the reasons above. A
 * status the reader itself reports leaves VEXDRV_FAIL_NONE. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_last_failure(void);        /* one of the above */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_last_errno(void);          /* errno behind it (Windows: GetLastError), 0 if none */
VEXDRV_API const char *VEXDRV_CALL vexdrv_last_error(void);      /* e.g. "/dev/hidraw3: Permission denied"; "" if none; never NULL; thread-local */
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* VEXDRV_LINUX_H */
