// Serial primitives on Windows communication ports: synchronous I/O, one
// byte written and drained at a time, reads bounded by the port's timeouts.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/serial_backend.h"
#include "platform/win_handle.h"
#include "vexdrv.h"

namespace vexdrv {
namespace {

constexpr DWORD kQueueBytes = 1024;
constexpr DWORD kReadIntervalMs = 500;
constexpr DWORD kWriteTotalMs = 500;

// Closes the port and returns `status`, the failure's error kept.
int fail_closing(HANDLE h, int status) {
  const DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  return status;
}

class CommBackend final : public SerialBackend {
 public:
  int open(const char *path, uint32_t rate, uint32_t read_timeout_ms) override {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Windows answers access denied for a port another program holds; some
      // port drivers (and Wine) a sharing violation.
      const DWORD err = GetLastError();
      return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ? RS_PORT_IN_USE
                                                                          : RS_PORT_OPEN_FAILED;
    }
    SetupComm(h, kQueueBytes, kQueueBytes);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = read_timeout_ms;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteTotalMs;
    SetCommTimeouts(h, &timeouts);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return fail_closing(h, RS_PORT_STATE_FAILED);
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (!SetCommState(h, &dcb) || !SetCommMask(h, EV_TXEMPTY)) return fail_closing(h, RS_PORT_SETUP_FAILED);
    const int32_t handle = handle_number(h);
    if (handle <= 1) return fail_closing(h, RS_PORT_OPEN_FAILED);
    return handle;
  }

  void purge(int fd) override {
    PurgeComm(handle_of(fd), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }

  bool write_byte(int fd, uint8_t b) override {
    HANDLE h = handle_of(fd);
    DWORD written = 0;
    if (!WriteFile(h, &b, 1, &written, nullptr) || written != 1) return false;
    // Each byte leaves the line before the next is handed over (the mask
    // holds only the transmit-buffer-empty event); the wait's result does not count.
    DWORD events = 0;
    WaitCommEvent(h, &events, nullptr);
    return true;
  }

  int read_byte(int fd, uint8_t &b) override {
    DWORD got = 0;
    if (!ReadFile(handle_of(fd), &b, 1, &got, nullptr)) return -1;
    return got == 1 ? 1 : 0;
  }

  void close(int fd) override { CloseHandle(handle_of(fd)); }
};

CommBackend comm;
SerialBackend *current = &comm;

}  // namespace

void serial_port_default_path(uint8_t port, char (&path)[256]) {
  const unsigned n = port + 1u;
  if (n <= 9)
    std::snprintf(path, sizeof path, "COM%u", n);
  else
    std::snprintf(path, sizeof path, "\\\\.\\COM%u", n);
}

SerialBackend &serial_backend() {
  return *current;
}
void set_serial_backend(SerialBackend *b) {
  current = b ? b : &comm;
}

}  // namespace vexdrv
