#include "link/last_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

thread_local FailureRecord last;

}  // namespace

FailureRecord &failure_record() {
  return last;
}

void clear_failure() {
  last.kind = VEXDRV_FAIL_NONE;
  last.err = 0;
  last.text[0] = '\0';
}

void note_failure(int32_t kind, int err, const char *subject, const char *what) {
  last.kind = kind;
  last.err = err;
  char buf[128];
  if (!what) what = err ? strerror_r(err, buf, sizeof buf) : "failed";
  if (subject && *subject)
    std::snprintf(last.text, sizeof last.text, "%s: %s", subject, what);
  else
    std::snprintf(last.text, sizeof last.text, "%s", what);
}

int32_t failure_kind() {
  return last.kind;
}

int32_t failure_kind_of_open_errno(int err) {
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

extern "C" {

VEXDRV_API int32_t VEXDRV_CALL vexdrv_last_failure(void) {
  return vexdrv::last.kind;
}
VEXDRV_API int32_t VEXDRV_CALL vexdrv_last_errno(void) {
  return vexdrv::last.err;
}
VEXDRV_API const char *VEXDRV_CALL vexdrv_last_error(void) {
  return vexdrv::last.text;
}
}
