/* member_card: writes and reads a hotel member card with libvexdrv, the way
 * VexaMember's member device does (docs/protocol.md, "The card"), and asks
 * for the member's PIN on the PIN pad.
 *
 *   member_card [--member-key HEX12] [--pinpad-key HEX16] READER write CARDNO
 *   member_card [--member-key HEX12] [--pinpad-key HEX16] READER read [--pin]
 *
 * READER is "usb" or a serial device path (/dev/ttyUSB0, a vexsim link).
 * Exit status: 0 done, 2 usage, 3 no reader, 4 no card, 5 the card refused
 * (keys, block), 6 the link failed. Build: cc member_card.c $(pkg-config
 * --cflags --libs vexdrv). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vexdrv.h>
#include <vexdrv_linux.h>

enum { DONE = 0, USAGE = 2, NO_READER = 3, NO_CARD = 4, REFUSED = 5, LINK = 6 };

#define MEMBER_BLOCK 4 /* the first block of sector 1 */
static const char MARKER[6] = {'K', 'o', 'r', 'v', 'e', 'l'};

/* Says what failed and sorts the status into an exit status: the library's
 * own codes name link faults; anything else is the reader's or card's word. */
static int failed(const char *what, int16_t st) {
  fprintf(stderr, "member_card: %s failed: %d %s (%s)", what, st, vexdrv_status_name(st),
          vexdrv_status_text(st));
  if (*vexdrv_last_error()) fprintf(stderr, ": %s", vexdrv_last_error());
  fputc('\n', stderr);
  if (st == -257) return NO_CARD; /* the reader's "no card" word, negated */
  return (st <= -17 && st >= -37) ? LINK : REFUSED;
}

/* Selects the card and opens the member block's sector: the transport key of
 * blank cards first, then (the card selected again) the member key. */
static int open_member_block(int32_t h, const char *member_key) {
  uint8_t snr[100], key[7];
  int16_t st = rf_card(h, 0, snr);
  if (st != RS_OK) return failed("finding the card", st);
  asc_hex("FFFFFFFFFFFF", key, 6);
  st = rf_authentication_key(h, 0, MEMBER_BLOCK, key);
  if (st == RS_OK || member_key == NULL) return st == RS_OK ? DONE : failed("the transport key", st);
  st = rf_card(h, 0, snr); /* a refused key leaves the card unselected */
  if (st != RS_OK) return failed("finding the card again", st);
  if (asc_hex(member_key, key, 6) != RS_OK) {
    fprintf(stderr, "member_card: --member-key takes 12 hex digits\n");
    return USAGE;
  }
  st = rf_authentication_key(h, 0, MEMBER_BLOCK, key);
  memset(key, 0, sizeof key);
  return st == RS_OK ? DONE : failed("the member key", st);
}

static int write_member(int32_t h, const char *card_no) {
  uint8_t block[16] = {0};
  memcpy(block, MARKER, sizeof MARKER);
  memcpy(block + 6, card_no, strlen(card_no)); /* checked: at most 8 */
  int16_t st = rf_write(h, MEMBER_BLOCK, block);
  if (st != RS_OK) return failed("writing the block", st);
  printf("CardNo=%s\n", card_no);
  return DONE;
}

/* The PIN pad: its time-out must be set before a PIN is asked for (the
 * library refuses zq_kb_getpin until then), and the link then waits as long. */
static void ask_pin(int32_t h, const char *pinpad_key) {
  uint8_t pin[16] = {0};
  set_kb_type(1); /* the separate PIN pad */
  zq_kb_settimeout(h, 20);
  zq_kb_setpasslen(h, 6);
  zq_kb_downloadmainkey(h, 0, 0, pinpad_key);
  zq_kb_downloaduserkey(h, 0, 0, 0, pinpad_key);
  zq_kb_activekey(h, 0, 0);
  const int16_t st = zq_kb_getpin(h, 1, pin);
  if (st == RS_OK)
    printf("Password=%.6s\n", (const char *)pin);
  else
    fprintf(stderr, "member_card: no PIN: %d %s\n", st, vexdrv_status_name(st)); /* cancelled, timed out */
  memset(pin, 0, sizeof pin);
}

static int read_member(int32_t h, const char *pinpad_key) {
  uint8_t block[16] = {0};
  int16_t st = rf_read(h, MEMBER_BLOCK, block);
  if (st != RS_OK) return failed("reading the block", st);
  if (memcmp(block, MARKER, sizeof MARKER) != 0) {
    printf("Marked=no\n"); /* blank, or another system's card */
  } else {
    printf("Marked=yes\nCardNo=%.8s\n", (const char *)block + 6);
  }
  if (pinpad_key) ask_pin(h, pinpad_key);
  return DONE;
}

int main(int argc, char **argv) {
  const char *member_key = NULL, *pinpad_key = NULL;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--member-key") == 0) {
      member_key = argv[i + 1];
    } else if (strcmp(argv[i], "--pinpad-key") == 0) {
      pinpad_key = argv[i + 1];
    } else {
      break;
    }
  }
  const int left = argc - i;
  const int writing = left == 3 && strcmp(argv[i + 1], "write") == 0;
  const int reading =
      (left == 2 || (left == 3 && strcmp(argv[i + 2], "--pin") == 0)) && strcmp(argv[i + 1], "read") == 0;
  if (!writing && !reading) {
    fprintf(
        stderr,
        "usage: member_card [--member-key HEX12] [--pinpad-key HEX16] READER write CARDNO | read [--pin]\n");
    return USAGE;
  }
  if (writing && strlen(argv[i + 2]) > 8) {
    fprintf(stderr, "member_card: a card number has at most 8 characters (the read gives back 8)\n");
    return USAGE;
  }
  const int pin = reading && left == 3;
  if (pin && pinpad_key == NULL) {
    fprintf(stderr, "member_card: --pin needs --pinpad-key\n");
    return USAGE;
  }

  /* Serial port 0 opens the given path; "usb" looks for a USB reader only
   * (open_device tries USB first in any case). */
  const char *reader = argv[i];
  if (strcmp(reader, "usb") != 0 && vexdrv_bind_serial_port(0, reader) != RS_OK) {
    fprintf(stderr, "member_card: cannot bind %s\n", reader);
    return USAGE;
  }
  /* Above 1: an open reader. 0: nothing answered; -19..-23: the serial port
   * would not open. 1 never comes back. */
  const int32_t h = open_device(0, 115200);
  if (h <= 1) {
    fprintf(stderr, "member_card: no reader on %s: %d %s%s%s\n", reader, h,
            h < 0 ? vexdrv_status_name((int16_t)h) : "nothing answered", *vexdrv_last_error() ? ": " : "",
            vexdrv_last_error());
    return NO_READER;
  }
  int result = open_member_block(h, member_key);
  if (result == DONE)
    result = writing ? write_member(h, argv[i + 2]) : read_member(h, pin ? pinpad_key : NULL);
  if (result == DONE) dev_beep(h, 1, 1, 1);
  CloseCard(h);
  close_device(h);
  return result;
}
