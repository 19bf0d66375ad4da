// SLE4428: 1024-byte memory card with a protection bit per byte. Address is
// two bytes low first, length two bytes high first; transfers go in chunks.
#include <algorithm>
#include <array>

#include "cards/card_exchange.h"
#include "cards/contact_kind.h"
#include "vexdrv.h"

namespace {

using namespace vexdrv::cards;

// Reads and writes card memory and protection bits by cutting a range into chunks, each sent as
// its own frame built by addressed. chunked_read and chunked_write check the range once, then stop
// at the first chunk that fails, so a long transfer can end half done. The two code commands share
// send_code. sle4428_is28 asks the reader for the card kind and falls back to reading ID bytes
// from the card.
constexpr size_t kMemory = 1024;
constexpr size_t kChunk = 256;            // data bytes per exchange
constexpr size_t kProtectionChunk = 128;  // addresses per protection read (two bytes each)

enum : uint8_t {
  kChangeCode = 0x83,
  kCheckCode = 0x84,
  kRead = 0x85,
  kWrite = 0x86,
  kReadProtection = 0x87,
  kWriteProtection = 0x88,
};

bool in_range(uint16_t address, uint16_t length) {
  // The 16-bit operands are added as int, so the sum cannot wrap: 1023 + 1 is accepted, 1000 +
  // 65535 is refused. A zero length is refused as well.
  return address < kMemory && length >= 1 && address + length <= kMemory;
}

Payload<7 + kChunk> addressed(uint8_t cmd, size_t address, size_t length) {
  Payload<7 + kChunk> p(kUserSlot, cmd);
  // Address 0x0123 with length 0x0100 goes out as 23 01 01 00; the two fields have opposite byte
  // orders.
  p.push(static_cast<uint8_t>(address & 0xFF));
  p.push(static_cast<uint8_t>(address >> 8));
  p.push(static_cast<uint8_t>(length >> 8));
  p.push(static_cast<uint8_t>(length & 0xFF));
  return p;
}

// Reads in chunks of `chunk` addresses, each bringing `per_address` bytes per
// address; chunk i lands at i * 256. The first failing chunk ends it.
int16_t chunked_read(int32_t handle, uint8_t cmd, uint16_t address, uint16_t length, uint8_t *data,
                     size_t chunk, size_t per_address) {
  if (!in_range(address, length) || data == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kChunk> reply;
  // Both callers keep chunk * per_address at 256, which is why a full chunk fits `reply` and the
  // output has no gaps. A protection read of 300 addresses takes chunks of 128, 128 and 44,
  // landing at 0, 256 and 512 with 256, 256 and 88 bytes.
  for (size_t done = 0, i = 0; done < length; done += chunk, ++i) {
    const size_t n = std::min(chunk, length - done);
    auto p = addressed(cmd, address + done, n);
    int32_t len = 0;
    // The view is cut to the bytes this chunk asks for, so the last chunk is not given room beyond
    // the end of the caller's buffer.
    int16_t st = exchange_into(handle, p.bytes(), {reply.data(), n * per_address}, data + i * kChunk, len);
    if (st != RS_OK) return st;
  }
  return RS_OK;
}

int16_t chunked_write(int32_t handle, uint8_t cmd, uint16_t address, uint16_t length, const uint8_t *data) {
  if (!in_range(address, length) || data == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kShortReply> reply;
  for (size_t done = 0; done < length; done += kChunk) {
    const size_t n = std::min(kChunk, length - done);
    auto p = addressed(cmd, address + done, n);
    p.push({data + done, n});
    int32_t len = 0;
    int16_t st = vexdrv::exchange_frame(handle, p.bytes(), reply, len);
    // Chunks already sent stay written when a later one fails; nothing is rolled back.
    if (st != RS_OK) return st;
  }
  return RS_OK;
}

int16_t send_code(int32_t handle, uint8_t cmd, const uint8_t *pwd) {
  if (pwd == nullptr) return RS_BAD_ARGUMENT;
  Payload<5> p(kUserSlot, cmd);
  // The code is two raw bytes, taken without a length from the caller.
  p.push({pwd, 2});
  return send_payload(handle, p.bytes());
}

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL sle4428_read(int32_t handle, uint16_t address, uint16_t length,
                                            uint8_t *data) {
  return chunked_read(handle, kRead, address, length, data, kChunk, 1);
}

VEXDRV_API int16_t VEXDRV_CALL sle4428_write(int32_t handle, uint16_t address, uint16_t length,
                                             const uint8_t *data) {
  return chunked_write(handle, kWrite, address, length, data);
}

VEXDRV_API int16_t VEXDRV_CALL sle4428_probit_readdata(int32_t handle, uint16_t address, uint16_t length,
                                                       uint8_t *data) {
  // `data` must hold two bytes per address, twice `length`.
  return chunked_read(handle, kReadProtection, address, length, data, kProtectionChunk, 2);
}

VEXDRV_API int16_t VEXDRV_CALL sle4428_probit_writedata(int32_t handle, uint16_t address, uint16_t length,
                                                        const uint8_t *data) {
  return chunked_write(handle, kWriteProtection, address, length, data);
}

VEXDRV_API int16_t VEXDRV_CALL sle4428_pwd_check(int32_t handle, const uint8_t *pwd) {
  return send_code(handle, kCheckCode, pwd);
}

VEXDRV_API int16_t VEXDRV_CALL sle4428_pwd_modify(int32_t handle, const uint8_t *pwd) {
  return send_code(handle, kChangeCode, pwd);
}

VEXDRV_API int16_t VEXDRV_CALL sle4428_is28(int32_t handle, uint8_t *answer) {
  // The answer is 0 for yes and 1 for no. It starts at no, so a failed call leaves 1 there next to
  // its error status.
  if (answer == nullptr) return RS_BAD_ARGUMENT;
  *answer = 1;
  uint8_t kind = 0;
  // When the reader does identify the card its word is final, and the ID bytes are not looked at
  // even if the kind is another one.
  if (contact_verify(handle, &kind) == RS_OK) {
    if (kind == static_cast<uint8_t>(ContactKind::sle4428)) *answer = 0;
    return RS_OK;
  }
  // No identification from the reader: look at the ID bytes at address 6.
  uint8_t id[2] = {};
  int16_t st = sle4428_read(handle, 6, 2, id);
  if (st != RS_OK) return st;
  if (id_in(kSle4428Ids, id[0], id[1])) *answer = 0;
  return RS_OK;
}

}  // extern "C"
