// AT88SC102 secure memory card in the user slot (selected beforehand with
// contact_select 5). One command per function; the erases check their work.
#include <algorithm>
#include <array>

#include "cards/card_exchange.h"
#include "cards/contact_kind.h"
#include "vexdrv.h"

namespace {

using namespace vexdrv::cards;

constexpr size_t kZone = 64;
constexpr size_t kCodeLen = 2;
constexpr size_t kErasePwdLen = 6;

enum : uint8_t {
  kCheckCode = 0x60,
  kChangeCode = 0x61,
  kReadCode = 0x62,
  kCheckErase1 = 0x63,
  kCheckErase2 = 0x64,
  kChangeErase1 = 0x65,
  kChangeErase2 = 0x66,
  kReadErase1 = 0x67,
  kReadErase2 = 0x68,
  kCodeAttempts = 0x69,
  kZone2EraseCount = 0x6A,
  kClearProtection = 0x6B,  // + bit - 1
  kRead1 = 0x6F,
  kRead2 = 0x70,
  kErase1 = 0x71,
  kErase2 = 0x72,  // + mode - 1
  kSimulateFuse = 0x74,
  kCancelSimulatedFuse = 0x75,
  kWrite1 = 0x76,
  kWrite2 = 0x77,  // + mode - 1
  kIssuerFuse = 0x79,
  kEc2enFuse = 0x7A,
  kIdentify = 0x7B,
};

bool valid_mode(uint8_t mode) {
  return mode == 1 || mode == 2;
}
bool valid_range(uint8_t address, uint8_t length) {
  return address < kZone && length >= 1 && length <= kZone;
}

int16_t send_bytes(int32_t handle, uint8_t cmd, const uint8_t *bytes, size_t n) {
  if (bytes == nullptr) return RS_BAD_ARGUMENT;
  Payload<3 + kErasePwdLen> p(kUserSlot, cmd);
  p.push({bytes, n});
  return send_payload(handle, p.bytes());
}

int16_t read_all(int32_t handle, uint8_t cmd, uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  Payload<3> p(kUserSlot, cmd);
  std::array<uint8_t, kShortReply> reply;
  int32_t len = 0;
  return exchange_into(handle, p.bytes(), reply, data, len);
}

// Counters are the first reply byte; a reply without one is no answer.
int16_t read_count(int32_t handle, uint8_t cmd, uint8_t *count) {
  if (count == nullptr) return RS_BAD_ARGUMENT;
  Payload<3> p(kUserSlot, cmd);
  std::array<uint8_t, kShortReply> reply;
  int32_t len = 0;
  int16_t st = vexdrv::exchange_frame(handle, p.bytes(), reply, len);
  if (st != RS_OK) return st;
  if (len < 1) return RS_FAILED;
  *count = reply[0];
  return RS_OK;
}

int16_t read_zone(int32_t handle, uint8_t cmd, uint8_t address, uint8_t length, uint8_t *data) {
  if (!valid_range(address, length) || data == nullptr) return RS_BAD_ARGUMENT;
  Payload<5> p(kUserSlot, cmd);
  p.push(address);
  p.push(length);
  // The reply may not exceed the bytes asked for: that is all `data` holds.
  std::array<uint8_t, kZone> reply;
  int32_t len = 0;
  return exchange_into(handle, p.bytes(), {reply.data(), length}, data, len);
}

int16_t write_zone(int32_t handle, uint8_t cmd, uint8_t address, uint8_t length, const uint8_t *data) {
  if (!valid_range(address, length) || data == nullptr) return RS_BAD_ARGUMENT;
  Payload<5 + kZone> p(kUserSlot, cmd);
  p.push(address);
  p.push(length);
  p.push({data, length});
  return send_payload(handle, p.bytes());
}

// Erase, then read the whole zone back: anything but 64 bytes of FF means
// the erase did not take.
int16_t erase_zone(int32_t handle, uint8_t erase_cmd, uint8_t read_cmd) {
  int16_t st = send_simple(handle, kUserSlot, erase_cmd);
  if (st != RS_OK) return st;
  std::array<uint8_t, kZone> back;
  Payload<5> p(kUserSlot, read_cmd);
  p.push(0);
  p.push(static_cast<uint8_t>(kZone));
  int32_t len = 0;
  st = vexdrv::exchange_frame(handle, p.bytes(), back, len);
  if (st != RS_OK) return st;
  const bool blank = len == static_cast<int32_t>(kZone) &&
                     std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0xFF; });
  return blank ? RS_OK : RS_ERASE_CHECK_FAILED;
}

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL at88sc102_is102(int32_t handle, uint8_t *data) {
  return read_all(handle, kIdentify, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_check(int32_t handle, const uint8_t *pwd) {
  return send_bytes(handle, kCheckCode, pwd, kCodeLen);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_modify(int32_t handle, const uint8_t *pwd) {
  return send_bytes(handle, kChangeCode, pwd, kCodeLen);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_read(int32_t handle, uint8_t *data) {
  return read_all(handle, kReadCode, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_errorcount(int32_t handle, uint8_t *count) {
  return read_count(handle, kCodeAttempts, count);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_epwd_check(int32_t handle, uint8_t *pwd) {
  if (pwd == nullptr) return RS_BAD_ARGUMENT;
  Payload<3 + kErasePwdLen> p(kUserSlot, kCheckErase1);
  p.push({pwd, kErasePwdLen});
  // The reply goes back into the caller's 6-byte password, so no more fits.
  std::array<uint8_t, kErasePwdLen> reply;
  int32_t len = 0;
  return exchange_into(handle, p.bytes(), reply, pwd, len);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_epwd_check(int32_t handle, const uint8_t *pwd) {
  return send_bytes(handle, kCheckErase2, pwd, kErasePwdLen);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_epwd_modify(int32_t handle, const uint8_t *pwd) {
  return send_bytes(handle, kChangeErase1, pwd, kErasePwdLen);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_epwd_modify(int32_t handle, const uint8_t *pwd) {
  return send_bytes(handle, kChangeErase2, pwd, kErasePwdLen);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_epwd_read(int32_t handle, uint8_t *data) {
  return read_all(handle, kReadErase1, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_epwd_read(int32_t handle, uint8_t *data) {
  return read_all(handle, kReadErase2, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_fusecount(int32_t handle, uint8_t *count) {
  return read_count(handle, kZone2EraseCount, count);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_probit_clr(int32_t handle, uint8_t bit) {
  if (bit < 1 || bit > 4) return RS_BAD_ARGUMENT;
  return send_simple(handle, kUserSlot, static_cast<uint8_t>(kClearProtection + bit - 1));
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_readdata(int32_t handle, uint8_t address, uint8_t length,
                                                      uint8_t *data) {
  return read_zone(handle, kRead1, address, length, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_readdata(int32_t handle, uint8_t address, uint8_t length,
                                                      uint8_t *data) {
  return read_zone(handle, kRead2, address, length, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_modifydata(int32_t handle, uint8_t address, uint8_t length,
                                                        const uint8_t *data) {
  return write_zone(handle, kWrite1, address, length, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_modifydata(int32_t handle, uint8_t mode, uint8_t address,
                                                        uint8_t length, const uint8_t *data) {
  if (!valid_mode(mode)) return RS_BAD_ARGUMENT;
  return write_zone(handle, static_cast<uint8_t>(kWrite2 + mode - 1), address, length, data);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_clrdata(int32_t handle) {
  return erase_zone(handle, kErase1, kRead1);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_clrdata(int32_t handle, uint8_t mode) {
  if (!valid_mode(mode)) return RS_BAD_ARGUMENT;
  return erase_zone(handle, static_cast<uint8_t>(kErase2 + mode - 1), kRead2);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_Anafuse(int32_t handle) {
  return send_simple(handle, kUserSlot, kSimulateFuse);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_Anafuse_cancel(int32_t handle) {
  return send_simple(handle, kUserSlot, kCancelSimulatedFuse);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_fuse_issuerfuse(int32_t handle) {
  return send_simple(handle, kUserSlot, kIssuerFuse);
}

VEXDRV_API int16_t VEXDRV_CALL at88sc102_fuse_ec2enfuse(int32_t handle) {
  return send_simple(handle, kUserSlot, kEc2enFuse);
}

}  // extern "C"
