/* The public headers as a C program on Windows sees them: plain C, no
 * compiler extensions beyond the calling convention. */
#include "vexdrv.h"
#include "vexdrv_linux.h"

typedef int32_t(VEXDRV_CALL *OpenDevice)(int32_t, int32_t);
OpenDevice header_as_c_open = open_device;
