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

/* The index-th USB reader among the HID nodes present (0 first), in the
 * order open_device tries them: by the known reader IDs, then by node. Fills
 * `path` (NUL-terminated; cut to path_size - 1 bytes), `vendor` and `product`
 * from the system's device records, without opening the node (opening takes
 * the reader's exclusive lock). Returns 1 for a reader, 0 when index is past
 * the last, RS_BAD_ARGUMENT for a negative index, NULL outputs or a path_size
 * below 2. For listing readers; open_device still checks each node it opens. */
VEXDRV_API int16_t VEXDRV_CALL vexdrv_usb_reader(int32_t index, char *path, int32_t path_size,
                                                 uint16_t *vendor, uint16_t *product);

/* The character cells lcd_display_string would send for `text` at `column`,
 * without a reader: one 16-byte cell per text byte (8 x 16 pixels, bytes 0-7
 * the pixel columns of rows 0-7, bytes 8-15 those of rows 8-15, bit 7 the
 * top pixel), drawn with the same fonts. Fills length x 16 bytes of `cells`
 * and leaves the rest alone. Returns RS_OK, or RS_BAD_ARGUMENT for a column
 * or length lcd_display_string refuses, a NULL text or cells with length
 * above 0, or cells_size below length x 16. For previews of the display. */
VEXDRV_API int16_t VEXDRV_CALL vexdrv_lcd_render(int16_t column, int16_t length, const uint8_t *text,
                                                 uint8_t *cells, int32_t cells_size);

/* Mifare Classic layout: sectors 0-31 hold 4 blocks, sectors 32-39 (4K
 * cards) 16; the last block of a sector is its trailer (keys and access
 * bits). The sector of `block`, or RS_BAD_ARGUMENT outside 0-255. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_mifare_sector(int32_t block);
/* 1 for a sector trailer, 0 for a data block, RS_BAD_ARGUMENT outside 0-255. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_mifare_is_trailer(int32_t block);

/* clang-format off */
/* What writing a sector trailer would do for good. */
#define VEXDRV_TRAILER_CHANGEABLE 0     /* the sector stays changeable */
#define VEXDRV_TRAILER_BLOCKS_SECTOR 1  /* access bits unlike their inverted copies: the card blocks the sector */
#define VEXDRV_TRAILER_FIXES_ACCESS 2   /* no key may write the access bits again */
/* clang-format on */
/* Which of the above writing the 16 bytes at `trailer` into the trailer of
 * `sector` would do, or RS_BAD_ARGUMENT for a NULL trailer or a sector
 * outside 0-39. A `text` of `text_size` bytes (NULL or 0: none) gets the
 * effect in words, NUL-terminated and cut to fit; "" for a changeable
 * sector. Nothing is sent: programs call it before rf_write. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_mifare_trailer_effect(const uint8_t *trailer, int32_t sector,
                                                            char *text, int32_t text_size);

/* clang-format off */
/* What presenting a memory card's security code would risk. */
#define VEXDRV_CODE_SAFE 0          /* a wrong code still leaves an attempt */
#define VEXDRV_CODE_LAST_ATTEMPT 1  /* a wrong code would lock the card for good */
#define VEXDRV_CODE_LOCKED 2        /* the error counter is used up: the card takes no code */
/* clang-format on */
/* Which of the above presenting a code with `attempts_left` attempts left
 * means, or RS_BAD_ARGUMENT for a negative count. `card` names the card in
 * the text ("SLE4442"; NULL: "card"); `text` as for
 * vexdrv_mifare_trailer_effect, "" when safe. */
VEXDRV_API int32_t VEXDRV_CALL vexdrv_code_attempt_effect(int32_t attempts_left, const char *card, char *text,
                                                          int32_t text_size);

/* clang-format off */
/* Memory cards whose code has an error counter. */
#define VEXDRV_CODE_CARD_SLE4442 1    /* the reader gives the counter as the attempts left */
#define VEXDRV_CODE_CARD_SLE4428 2    /* one set bit per attempt left in the byte at address 1021 */
#define VEXDRV_CODE_CARD_AT88SC102 3  /* the reader gives the attempt counter */
/* clang-format on */
/* Reads how many wrong codes the card in the contact slot still takes, for
 * vexdrv_code_attempt_effect. RS_OK with *left set; RS_BAD_ARGUMENT for
 * another card or a NULL left (nothing sent); otherwise the status of the
 * reading, *left untouched. */
VEXDRV_API int16_t VEXDRV_CALL vexdrv_code_attempts_left(int32_t handle, int32_t card, int32_t *left);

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
