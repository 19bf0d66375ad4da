// Names and texts of ReaderStatus values, from the one list in vexdrv_status.h.
#include "vexdrv_linux.h"

extern "C" {

// Each list entry becomes one case, so a code listed twice does not compile. Codes outside the
// list get the fallback, so callers can print the result unchecked.
VEXDRV_API const char *VEXDRV_CALL vexdrv_status_name(int16_t status) {
  switch (status) {
#define VEXDRV_NAME_CASE(code, name, text) \
  case code:                               \
    return #name;
    VEXDRV_STATUS_LIST(VEXDRV_NAME_CASE)
#undef VEXDRV_NAME_CASE
  }
  return "READER_STATUS";
}

// Same expansion with the text column.
VEXDRV_API const char *VEXDRV_CALL vexdrv_status_text(int16_t status) {
  switch (status) {
#define VEXDRV_TEXT_CASE(code, name, text) \
  case code:                               \
    return text;
    VEXDRV_STATUS_LIST(VEXDRV_TEXT_CASE)
#undef VEXDRV_TEXT_CASE
  }
  return "reader reported a failure";
}
}
