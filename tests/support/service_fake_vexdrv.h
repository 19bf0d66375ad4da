// A stand-in for vexdrv behind the member device's VexdrvApi: a reader with
// one Mifare 1K card (blocks, key A per sector, selection and authentication
// state) and a PIN pad, recording every call. asc_hex is the library's own,
// so a caller's key buffer that is too small shows under ASan.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "member/VexdrvApi.h"

namespace vexa_test {

class FakeVexdrv : public vexa::VexdrvApi {
 public:
  static constexpr int16_t kNoCard = -1001;
  static constexpr int16_t kAuthFailed = -1002;
  static constexpr int16_t kNotAuthenticated = -1003;
  static constexpr int16_t kPinTimeout = -1004;

  FakeVexdrv();

  // Reader and card.
  bool readerPresent = true;
  int32_t openResult = 5;
  // Changed by tests while the service serves: the socket that orders the two is invisible to
  // ThreadSanitizer.
  std::atomic<bool> cardPresent = true;
  bool cardLostAfterRefusal = false;  // the second rf_card after a refused key fails
  int16_t writeStatus = 0;            // forced rf_write failure when non-zero
  int16_t closeStatus = 0;
  std::array<std::array<uint8_t, 16>, 64> blocks{};
  std::array<std::array<uint8_t, 6>, 16> keyA{};
  void SetBlock(int block, std::string_view bytes);
  void SetSectorKey(int sector, const std::array<uint8_t, 6> &key) { keyA[sector] = key; }
  // PIN pad.
  int16_t pinStatus = 0;
  std::string pin = "123456";
  int pinDelayMs = 0;
  // What last_error answers (the system's reason of a failed call).
  std::string lastError;

  // Every call, in order, as "name(args)"; keys and PINs as given (tests only).
  std::vector<std::string> Calls();
  void ClearCalls();
  int maxConcurrentOps() const { return maxConcurrent_; }
  std::vector<int32_t> boundPorts;
  std::vector<std::string> boundPaths;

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
  // The library's own names and texts; not recorded as calls.
  const char *status_name(int16_t status) override;
  const char *status_text(int16_t status) override;
  const char *last_error() override { return lastError.c_str(); }

 private:
  void Record(std::string call);
  bool Open(int32_t handle) const { return handle == openHandle_ && openHandle_ > 1; }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int32_t openHandle_ = 0;
  bool selected_ = false;
  int authSector_ = -1;
  bool refusedSinceSelect_ = false;
  std::atomic<int> inOp_{0};
  std::atomic<int> maxConcurrent_{0};
};

}  // namespace vexa_test
