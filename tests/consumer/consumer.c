/* Uses the installed headers and library: hex text and the status names need
   no reader, so the program runs anywhere. */
#include <stdio.h>
#include <string.h>
#include <vexdrv.h>
#include <vexdrv_linux.h>

int main(void) {
  uint8_t bin[9];
  char hex[17];
  if (asc_hex("0123456789abcdef", bin, 8) != RS_OK) return 1;
  if (hex_asc(bin, hex, 8) != RS_OK || strcmp(hex, "0123456789ABCDEF") != 0) return 2;
  printf("%s %s\n", hex, vexdrv_status_name(RS_BAD_ARGUMENT));
  return 0;
}
