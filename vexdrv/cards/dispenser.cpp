// Card mechanism and self tests, the record unit and the 2.4 GHz card unit:
// single exchanges whose replies are passed on within fixed areas.
#include <array>

#include "cards/card_exchange.h"
#include "crypto/hex.h"
#include "vexdrv.h"

namespace {

using namespace vexdrv::cards;

constexpr uint8_t kReader = 0x00;
constexpr uint8_t kRecordUnit = 0xD0;
constexpr uint8_t kRadioUnit = 0xC8;

enum : uint8_t {
  kReturnCard = 0x10,
  kGateTest = 0x11,
  kMotorTest = 0x12,
  kQueryStatus = 0x13,
  kAgingTest = 0x14,
  kOpenRecord = 0x01,
  kCloseRecord = 0x02,
  kReadRecord = 0x03,
  kPassThrough = 0x00,
  kCardId = 0x01,
};

int16_t send_unit(int32_t handle, std::span<const uint8_t> payload) {
  return vexdrv::exchange_status<kUnitReply>(handle, payload);
}

// The status queries deliver the first reply byte; without one there is no
// status to report.
int16_t query(int32_t handle, std::span<const uint8_t> payload, uint16_t *status) {
  if (status == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kUnitReply> reply;
  int32_t len = 0;
  int16_t st = vexdrv::exchange_frame(handle, payload, reply, len);
  if (st != RS_OK) return st;
  if (len < 1) return RS_FAILED;
  *status = reply[0];
  return RS_OK;
}

int16_t card_id(int32_t handle, std::array<uint8_t, kUnitReply> &id, int32_t &len) {
  Payload<3> p(kRadioUnit, kCardId);
  return vexdrv::exchange_frame(handle, p.bytes(), id, len);
}

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL return_card(int32_t handle) {
  return send_unit(handle, Payload<3>(kReader, kReturnCard).bytes());
}

VEXDRV_API int16_t VEXDRV_CALL magnetic_gate_test(int32_t handle, uint8_t value) {
  Payload<4> p(kReader, kGateTest);
  p.push(value);
  return send_unit(handle, p.bytes());
}

VEXDRV_API int16_t VEXDRV_CALL motor_test(int32_t handle, uint8_t value, uint8_t value2) {
  Payload<5> p(kReader, kMotorTest);
  p.push(value);
  p.push(value2);
  return send_unit(handle, p.bytes());
}

VEXDRV_API int16_t VEXDRV_CALL Query_status(int32_t handle, uint16_t *status) {
  return query(handle, Payload<3>(kReader, kQueryStatus).bytes(), status);
}

VEXDRV_API int16_t VEXDRV_CALL AGING_test(int32_t handle, uint8_t value, uint16_t *status) {
  Payload<4> p(kReader, kAgingTest);
  p.push(value);
  return query(handle, p.bytes(), status);
}

VEXDRV_API int16_t VEXDRV_CALL open_record(int32_t handle) {
  return send_unit(handle, Payload<3>(kRecordUnit, kOpenRecord).bytes());
}

VEXDRV_API int16_t VEXDRV_CALL close_record(int32_t handle) {
  return send_unit(handle, Payload<3>(kRecordUnit, kCloseRecord).bytes());
}

VEXDRV_API int16_t VEXDRV_CALL nt_record(int32_t handle, uint32_t value, uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  Payload<7> p(kRecordUnit, kReadRecord);
  for (int shift = 0; shift < 32; shift += 8) p.push(static_cast<uint8_t>(value >> shift));
  std::array<uint8_t, kRecordReply> reply;
  int32_t len = 0;
  return exchange_into(handle, p.bytes(), reply, data, len);
}

VEXDRV_API int16_t VEXDRV_CALL ds_command_trn(int32_t handle, const uint8_t *cmd, uint16_t cmdlen,
                                              uint8_t *resp, uint16_t *resplen) {
  if (resplen == nullptr) return RS_BAD_ARGUMENT;
  *resplen = 0;
  // A command the 1000-byte payload cannot hold is refused before sending.
  if (cmdlen == 0 || cmdlen > kMaxCommand || cmd == nullptr || resp == nullptr) return RS_BAD_ARGUMENT;
  Payload<kLongReply> p(kRadioUnit, kPassThrough);
  p.push({cmd, cmdlen});
  std::array<uint8_t, kLongReply> reply;
  int32_t len = 0;
  int16_t st = exchange_into(handle, p.bytes(), reply, resp, len);
  if (st == RS_OK) *resplen = static_cast<uint16_t>(len);
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL Get_CARD_ID(int32_t handle, uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kUnitReply> id;
  int32_t len = 0;
  int16_t st = card_id(handle, id, len);
  if (st == RS_OK && len > 0) std::memcpy(data, id.data(), static_cast<size_t>(len));
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL Get_CARD_ID_hex(int32_t handle, char *text) {
  if (text == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kUnitReply> id;
  int32_t len = 0;
  int16_t st = card_id(handle, id, len);
  if (st == RS_OK) vexdrv::bytes_to_hex({id.data(), static_cast<size_t>(len)}, text);
  return st;
}

}  // extern "C"
