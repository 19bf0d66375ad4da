/*
 * Reads errno, gives its text and sorts open errors into the library's failure kinds.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system_error.h"
#include "vexdrv_linux.h"

namespace vexdrv {

// The header's extern declaration gives this const external linkage; without it the name would
// stay local here.
const int kUnpluggedError = ENODEV;

int system_error() {
  return errno;
}

void system_error_text(int err, char *buf, size_t size) {
  const char *text = strerror_r(err, buf, size);  // GNU form: may return a static text
  // Callers read buf, so a text returned from elsewhere is copied in, cut to fit.
  if (text != buf) std::snprintf(buf, size, "%s", text);
}

int32_t failure_kind_of_open_error(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return VEXDRV_FAIL_NO_READER;
    case EACCES:
    case EPERM:
    case EROFS:
      return VEXDRV_FAIL_PERMISSION;
    case EBUSY:
    // The hidraw backend's refused flock arrives as this value.
    case EWOULDBLOCK:
      return VEXDRV_FAIL_BUSY;
    case ENOTTY:
    case EISDIR:
    case EINVAL:
      return VEXDRV_FAIL_NOT_SERIAL;
    default:
      return VEXDRV_FAIL_IO;
  }
}

}  // namespace vexdrv
