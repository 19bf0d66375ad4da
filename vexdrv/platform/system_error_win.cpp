/*
 * Fetches the calling thread's last Win32 error, renders a code as one line of text, and sorts the
 * codes of a failed open into VEXDRV_FAIL_* kinds. Call system_error() right after the failure,
 * since a later Win32 call may overwrite the value; the other two functions work only from the
 * number passed in.
 */
#include <windows.h>

#include <cstdio>

#include "platform/system_error.h"
#include "vexdrv_linux.h"

namespace vexdrv {

const int kUnpluggedError = ERROR_DEVICE_NOT_CONNECTED;

int system_error() {
  return static_cast<int>(GetLastError());
}

void system_error_text(int err, char *buf, size_t size) {
  if (size == 0) return;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(err), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf,
                                 static_cast<DWORD>(size), nullptr);
  // Without an allocate flag, FormatMessageA fails when the text does not fit buf, so long
  // messages as well as unknown codes fall back to the number.
  if (n == 0) {
    std::snprintf(buf, size, "Windows error %d", err);
    return;
  }
  // The system's texts end in a line break, which would split a trace line.
  size_t end = n < size ? n : size - 1;
  while (end > 0 && (buf[end - 1] == '\r' || buf[end - 1] == '\n' || buf[end - 1] == ' ')) --end;
  buf[end] = '\0';
}

int32_t failure_kind_of_open_error(int err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
      return VEXDRV_FAIL_NO_READER;
    // A COM port another program holds answers access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return VEXDRV_FAIL_BUSY;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return VEXDRV_FAIL_NOT_SERIAL;
    default:
      return VEXDRV_FAIL_IO;
  }
}

}  // namespace vexdrv
