// SLE4442: 256-byte protected memory card in the user slot. Address is one
// byte, length two bytes low first.
#include <array>

#include "cards/card_exchange.h"
#include "cards/contact_kind.h"
#include "vexdrv.h"

namespace {

using namespace vexdrv::cards;

// Sends each card operation as a single frame, since the whole 256-byte memory fits one payload
// and no chunking is needed. Ranges are checked before sending: reads and data writes against the
// full memory, protection writes against its first 32 bytes. Replies without a requested length go
// through read_short, and both code commands go through send_code. sle4442_is42 asks the reader
// for the card kind first and reads ID bytes from the card only when that fails.
constexpr size_t kMemory = 256;
constexpr size_t kProtected = 32;  // protection bits cover the first 32 bytes

enum : uint8_t {
  kRead = 0x40,
  kWrite = 0x41,
  kCheckCode = 0x42,
  kReadSecurity = 0x43,
  kChangeCode = 0x44,
  kReadProtection = 0x45,
  kWriteProtection = 0x46,
  kReadErrorCounter = 0x47,
};

Payload<6 + kMemory> addressed(uint8_t cmd, uint8_t address, uint16_t length) {
  Payload<6 + kMemory> p(kUserSlot, cmd);
  p.push(address);
  // The length needs two bytes because a full read is 256, sent as 00 01.
  p.push(static_cast<uint8_t>(length & 0xFF));
  p.push(static_cast<uint8_t>(length >> 8));
  return p;
}

int16_t send_code(int32_t handle, uint8_t cmd, const uint8_t *pwd) {
  if (pwd == nullptr) return RS_BAD_ARGUMENT;
  Payload<6> p(kUserSlot, cmd);
  // The code is three raw bytes, taken without a length from the caller.
  p.push({pwd, 3});
  return send_payload(handle, p.bytes());
}

// Commands whose whole reply goes to the caller, bounded by the short area.
int16_t read_short(int32_t handle, uint8_t cmd, uint8_t *data, int32_t &len) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  Payload<3> p(kUserSlot, cmd);
  std::array<uint8_t, kShortReply> reply;
  return exchange_into(handle, p.bytes(), reply, data, len);
}

int16_t write_range(int32_t handle, uint8_t cmd, uint8_t address, uint16_t length, const uint8_t *data,
                    size_t limit) {
  // The sum is an int and cannot wrap. With a limit of 32, address 30 and length 2 pass, while
  // length 3 is refused. Zero length is allowed, even with null data, and still sends a frame that
  // carries no data bytes.
  if (address + length > limit || (length > 0 && data == nullptr)) return RS_BAD_ARGUMENT;
  auto p = addressed(cmd, address, length);
  if (length > 0) p.push({data, length});
  return send_payload(handle, p.bytes());
}

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL sle4442_read(int32_t handle, uint8_t address, uint16_t length, uint8_t *data) {
  if (address + length > kMemory || (length > 0 && data == nullptr)) return RS_BAD_ARGUMENT;
  auto p = addressed(kRead, address, length);
  // The reply may not exceed the bytes asked for: that is all `data` holds.
  std::array<uint8_t, kMemory> reply;
  int32_t len = 0;
  // Narrowing the view to `length` sets the limit: a request for 2 bytes offers the exchange room
  // for 2, not for the 256 of `reply`.
  return exchange_into(handle, p.bytes(), {reply.data(), length}, data, len);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_write(int32_t handle, uint8_t address, uint16_t length,
                                             const uint8_t *data) {
  return write_range(handle, kWrite, address, length, data, kMemory);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_probit_write(int32_t handle, uint8_t address, uint16_t length,
                                                    const uint8_t *data) {
  return write_range(handle, kWriteProtection, address, length, data, kProtected);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_pwd_check(int32_t handle, const uint8_t *pwd) {
  return send_code(handle, kCheckCode, pwd);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_pwd_modify(int32_t handle, const uint8_t *pwd) {
  return send_code(handle, kChangeCode, pwd);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_pwd_read(int32_t handle, uint8_t *data) {
  int32_t len = 0;
  // The reply length is dropped here and in sle4442_errcount_read; only sle4442_probit_read
  // reports it.
  return read_short(handle, kReadSecurity, data, len);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_errcount_read(int32_t handle, uint8_t *data) {
  int32_t len = 0;
  return read_short(handle, kReadErrorCounter, data, len);
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_probit_read(int32_t handle, uint8_t *length, uint8_t *data) {
  if (length == nullptr) return RS_BAD_ARGUMENT;
  int32_t len = 0;
  int16_t st = read_short(handle, kReadProtection, data, len);
  // The length is set only on success; after a failure the caller's variable keeps its old
  // content.
  if (st == RS_OK) *length = static_cast<uint8_t>(len);
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL sle4442_is42(int32_t handle, uint8_t *answer) {
  // The answer is 0 for yes, 1 for no and 255 for a blank card. Only the reader's own
  // identification can give 255; the ID byte fallback yields 0 or 1.
  if (answer == nullptr) return RS_BAD_ARGUMENT;
  *answer = 1;
  uint8_t kind = 0;
  if (contact_verify(handle, &kind) == RS_OK) {
    if (kind == static_cast<uint8_t>(ContactKind::sle4442)) *answer = 0;
    if (kind == static_cast<uint8_t>(ContactKind::blank)) *answer = 255;
    return RS_OK;
  }
  // No identification from the reader: look at the ID bytes at address 6.
  uint8_t id[2] = {};
  int16_t st = sle4442_read(handle, 6, 2, id);
  // If this read fails too, its status is returned and the answer stays at 1.
  if (st != RS_OK) return st;
  if (id_in(kSle4442Ids, id[0], id[1])) *answer = 0;
  return RS_OK;
}

}  // extern "C"
