// The reason behind the last failure on this thread, as the system gave it:
// a kind (VEXDRV_FAIL_*), the errno and a text naming the node. Fixed
// thread-local storage, so noting a failure takes no heap.
#pragma once
#include <cstdint>

namespace vexdrv {

void clear_failure();
// `subject` names the node or port; `what` replaces strerror(err) when given.
void note_failure(int32_t kind, int err, const char *subject, const char *what = nullptr);
int32_t failure_kind();

// The whole record, to keep one reason while another attempt is made.
struct FailureRecord {
  int32_t kind = 0;
  int32_t err = 0;
  char text[320] = {};
};
FailureRecord &failure_record();

}  // namespace vexdrv
