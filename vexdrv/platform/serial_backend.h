// The serial primitives the serial channel needs, behind a seam: termios in
// the product, a byte source in fuzzing.
#pragma once
#include <cstdint>

namespace vexdrv {

class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  // Opens and configures the port (8N1 raw, DTR/RTS on, no flow control,
  // `rate` already mapped). A descriptor >= 3, or -20 (held by another
  // program), -21 (missing or not openable), -22 (not a terminal), -23, with
  // errno telling why.
  virtual int open(const char *path, uint32_t rate, uint32_t read_timeout_ms) = 0;
  virtual void purge(int fd) = 0;
  // Writes one byte and waits until it has left; false on failure.
  virtual bool write_byte(int fd, uint8_t b) = 0;
  // One read call: 1 a byte came, 0 none within the port's read timeout, -1
  // failure (errno says why), kHungUp the line hung up (the other end went away).
  static constexpr int kHungUp = -2;
  virtual int read_byte(int fd, uint8_t &b) = 0;
  virtual void close(int fd) = 0;
};

// The system's name of port number n (0-31): /dev/ttyS<n>; COM<n+1> on
// Windows, in the device-namespace form (\\.\COM10) from COM10 on.
void serial_port_default_path(uint8_t port, char (&path)[256]);

SerialBackend &serial_backend();
void set_serial_backend(SerialBackend *b);  // nullptr restores termios

}  // namespace vexdrv
