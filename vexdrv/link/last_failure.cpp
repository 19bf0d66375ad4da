/*
 * Keeps one failure record per thread. note_failure overwrites it, clear_failure empties it and
 * the exported calls read it back, so a caller must ask on the thread that failed. The text
 * pointer handed out shows later notes on that thread.
 */
#include "link/last_failure.h"

#include <cstdio>
#include <cstring>

#include "platform/system_error.h"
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
  // Without `what` the text comes from err, or reads "failed" when err is 0.
  if (!what) {
    if (err)
      system_error_text(err, buf, sizeof buf);
    else
      std::snprintf(buf, sizeof buf, "failed");
    what = buf;
  }
  if (subject && *subject)
    std::snprintf(last.text, sizeof last.text, "%s: %s", subject, what);
  else
    std::snprintf(last.text, sizeof last.text, "%s", what);
}

int32_t failure_kind() {
  return last.kind;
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
