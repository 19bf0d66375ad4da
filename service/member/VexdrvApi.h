// The member device's way into vexdrv: exactly the calls it makes, behind an
// interface so tests and the fuzz target can stand in for the library.
#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class VexdrvApi {
 public:
  virtual ~VexdrvApi() = default;
  virtual int32_t open_device(int32_t port, int32_t baud) = 0;
  virtual int16_t close_device(int32_t handle) = 0;
  virtual int16_t dev_beep(int32_t handle, uint8_t duration, uint8_t interval, uint8_t count) = 0;
  // Writes `length` bytes and a closing 0x00: `data` needs length + 1 bytes.
  virtual int16_t asc_hex(const char *text, uint8_t *data, uint32_t length) = 0;
  virtual int16_t rf_card(int32_t handle, uint8_t mode, uint8_t *snr) = 0;
  virtual int16_t rf_authentication_key(int32_t handle, uint8_t keymode, uint8_t block,
                                        const uint8_t *key) = 0;
  virtual int16_t rf_read(int32_t handle, uint8_t block, uint8_t *data) = 0;
  virtual int16_t rf_write(int32_t handle, uint8_t block, const uint8_t *data) = 0;
  virtual int16_t CloseCard(int32_t handle) = 0;
  virtual void set_kb_type(int32_t kbtype) = 0;
  virtual int16_t zq_kb_open(int32_t port, int32_t baud) = 0;
  virtual int16_t zq_kb_close(int32_t handle) = 0;
  virtual int16_t zq_kb_settimeout(int32_t handle, uint8_t seconds) = 0;
  virtual int16_t zq_kb_setpasslen(int32_t handle, uint8_t length) = 0;
  virtual int16_t zq_kb_downloadmainkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                        const char *keytext) = 0;
  virtual int16_t zq_kb_downloaduserkey(int32_t handle, int32_t algorithm, uint8_t mainkey, uint8_t workkey,
                                        const char *keytext) = 0;
  virtual int16_t zq_kb_activekey(int32_t handle, int32_t mainkey, int32_t workkey) = 0;
  virtual int16_t zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *pin) = 0;
  // Linux: serial port number -> device path (vexdrv_bind_serial_port).
  virtual int16_t bind_serial_port(int32_t port, const char *path) = 0;
  // Why a call failed, for the log: the status's name and text, and the
  // system's reason for the last failing call on this thread ("" if none).
  virtual const char *status_name(int16_t status) = 0;
  virtual const char *status_text(int16_t status) = 0;
  virtual const char *last_error() = 0;
};

// A failed call's status as the log shows it: the number, then the library's
// name and text (or the reader's refusal with its status word), and the
// system's reason of the last failing call on this thread.
std::string describeStatus(VexdrvApi &api, int16_t status);

// The real library.
class VexdrvLibrary final : public VexdrvApi {
 public:
  int32_t open_device(int32_t port, int32_t baud) override;
  int16_t close_device(int32_t handle) override;
  int16_t dev_beep(int32_t handle, uint8_t duration, uint8_t interval, uint8_t count) override;
  int16_t asc_hex(const char *text, uint8_t *data, uint32_t length) override;
  int16_t rf_card(int32_t handle, uint8_t mode, uint8_t *snr) override;
  int16_t rf_authentication_key(int32_t handle, uint8_t keymode, uint8_t block, const uint8_t *key) override;
  int16_t rf_read(int32_t handle, uint8_t block, uint8_t *data) override;
  int16_t rf_write(int32_t handle, uint8_t block, const uint8_t *data) override;
  int16_t CloseCard(int32_t handle) override;
  void set_kb_type(int32_t kbtype) override;
  int16_t zq_kb_open(int32_t port, int32_t baud) override;
  int16_t zq_kb_close(int32_t handle) override;
  int16_t zq_kb_settimeout(int32_t handle, uint8_t seconds) override;
  int16_t zq_kb_setpasslen(int32_t handle, uint8_t length) override;
  int16_t zq_kb_downloadmainkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                const char *keytext) override;
  int16_t zq_kb_downloaduserkey(int32_t handle, int32_t algorithm, uint8_t mainkey, uint8_t workkey,
                                const char *keytext) override;
  int16_t zq_kb_activekey(int32_t handle, int32_t mainkey, int32_t workkey) override;
  int16_t zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *pin) override;
  int16_t bind_serial_port(int32_t port, const char *path) override;
  const char *status_name(int16_t status) override;
  const char *status_text(int16_t status) override;
  const char *last_error() override;
};

}  // namespace vexa
