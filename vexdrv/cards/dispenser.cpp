// The card dispenser on the reader (class 00): return a card, mechanism self
// tests and the status queries.
#include <array>

#include "cards/card_exchange.h"

namespace {

using namespace vexdrv::cards;

constexpr uint8_t kReader = 0x00;
enum : uint8_t {
  kReturnCard = 0x10,
  kGateTest = 0x11,
  kMotorTest = 0x12,
  kQueryStatus = 0x13,
  kAgingTest = 0x14,
};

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

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL return_card(int32_t handle) {
  return send_simple<kUnitReply>(handle, kReader, kReturnCard);
}

VEXDRV_API int16_t VEXDRV_CALL magnetic_gate_test(int32_t handle, uint8_t value) {
  Payload<4> p(kReader, kGateTest);
  p.push(value);
  return send_payload<kUnitReply>(handle, p.bytes());
}

VEXDRV_API int16_t VEXDRV_CALL motor_test(int32_t handle, uint8_t value, uint8_t value2) {
  Payload<5> p(kReader, kMotorTest);
  p.push(value);
  p.push(value2);
  return send_payload<kUnitReply>(handle, p.bytes());
}

VEXDRV_API int16_t VEXDRV_CALL Query_status(int32_t handle, uint16_t *status) {
  return query(handle, Payload<3>(kReader, kQueryStatus).bytes(), status);
}

VEXDRV_API int16_t VEXDRV_CALL AGING_test(int32_t handle, uint8_t value, uint16_t *status) {
  Payload<4> p(kReader, kAgingTest);
  p.push(value);
  return query(handle, p.bytes(), status);
}

}  // extern "C"
