// The record unit (class D0): open, close, read a record into a fixed area.
#include <array>

#include "cards/card_exchange.h"

namespace {

using namespace vexdrv::cards;

// Frames three commands for the unit: open and close carry no data, and the read sends a 32-bit
// number and copies the reply to the caller.
constexpr uint8_t kRecordUnit = 0xD0;
enum : uint8_t { kOpenRecord = 0x01, kCloseRecord = 0x02, kReadRecord = 0x03 };

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL open_record(int32_t handle) {
  return send_simple<kUnitReply>(handle, kRecordUnit, kOpenRecord);
}

VEXDRV_API int16_t VEXDRV_CALL close_record(int32_t handle) {
  return send_simple<kUnitReply>(handle, kRecordUnit, kCloseRecord);
}

VEXDRV_API int16_t VEXDRV_CALL nt_record(int32_t handle, uint32_t value, uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  Payload<7> p(kRecordUnit, kReadRecord);
  // Low byte first: 0x01020304 goes out as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) p.push(static_cast<uint8_t>(value >> shift));
  std::array<uint8_t, kRecordReply> reply;
  int32_t len = 0;
  // The reply length is not passed on, so the caller cannot learn it from this call.
  return exchange_into(handle, p.bytes(), reply, data, len);
}

}  // extern "C"
