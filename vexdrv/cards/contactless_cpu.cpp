// Contactless CPU cards on the contactless unit (class C1): activate, APDU
// exchange, close; Open_Card remembers the ATS for Reset_Card.
#include "cards/contactless_cpu.h"

#include <cstring>

#include "crypto/hex.h"
#include "link/exchange.h"
#include "vexdrv.h"

namespace vexdrv {
namespace {

constexpr uint8_t kClass = 0xC1;
enum : uint8_t { kCmdActivate = 0x30, kCmdApdu = 0x31, kCmdClose = 0x32 };

RememberedAts g_remembered;

using ReplyArea = std::array<uint8_t, kCpuReplyArea>;

// One activation; on success `act` points into `reply`.
int16_t activate(int32_t handle, uint8_t mode, ReplyArea &reply, Activation &act) {
  const uint8_t payload[] = {kClass, kCmdActivate, 0x00, mode};
  int32_t len = 0;
  const int16_t st = exchange_frame(handle, payload, reply, len);
  if (st != RS_OK) return st;
  if (!parse_activation(std::span<const uint8_t>(reply.data(), static_cast<size_t>(len)), act))
    return RS_FAILED;
  return RS_OK;
}

int16_t exchange_apdu(int32_t handle, std::array<uint8_t, 3 + kApduMax> &payload, size_t cmdlen,
                      std::array<uint8_t, kApduResponseMax> &resp, int32_t &resp_len) {
  payload[0] = kClass;
  payload[1] = kCmdApdu;
  payload[2] = 0x00;
  return exchange_frame(handle, std::span<const uint8_t>(payload.data(), 3 + cmdlen), resp, resp_len);
}

}  // namespace

bool parse_activation(std::span<const uint8_t> reply, Activation &out) {
  if (reply.size() < 2) return false;
  const size_t n = reply[1];
  if (reply.size() < 3 + n) return false;
  const size_t m = reply[2 + n];
  if (reply.size() < 3 + n + m) return false;
  out.uid = reply.subspan(2, n);
  out.ats = reply.subspan(3 + n, m);
  return true;
}

RememberedAts &remembered_ats() {
  return g_remembered;
}
void reset_remembered_ats() {
  g_remembered = RememberedAts{};
}

}  // namespace vexdrv

using namespace vexdrv;

extern "C" {

int16_t OpenCard(int32_t handle, uint8_t mode, uint8_t *uid, uint8_t *ats, uint8_t *atrlen) {
  *atrlen = 0;
  ReplyArea reply;
  Activation act;
  const int16_t st = activate(handle, mode, reply, act);
  if (st != RS_OK) return st;
  std::memcpy(uid, act.uid.data(), act.uid.size());
  std::memcpy(ats, act.ats.data(), act.ats.size());
  *atrlen = static_cast<uint8_t>(act.ats.size());
  return RS_OK;
}

int16_t OpenCard_hex(int32_t handle, uint8_t mode, char *uidtext, char *atstext, uint8_t *atrlen) {
  *atrlen = 0;
  ReplyArea reply;
  Activation act;
  const int16_t st = activate(handle, mode, reply, act);
  if (st != RS_OK) return st;
  bytes_to_hex(act.uid, uidtext);
  bytes_to_hex(act.ats, atstext);
  *atrlen = static_cast<uint8_t>(act.ats.size());
  return RS_OK;
}

int16_t Open_Card(int32_t handle, uint8_t mode, uint8_t *uid) {
  RememberedAts &mem = g_remembered;
  mem.length = 0;
  mem.ats.fill(0);
  ReplyArea reply;
  Activation act;
  const int16_t st = activate(handle, mode, reply, act);
  if (st != RS_OK) return st;
  std::memcpy(uid, act.uid.data(), act.uid.size());
  std::memcpy(mem.ats.data(), act.ats.data(), act.ats.size());
  mem.length = static_cast<uint8_t>(act.ats.size());
  mem.opened = true;
  return RS_OK;
}

int16_t Reset_Card(int32_t /*handle*/, uint8_t *ats, uint8_t *atrlen) {
  const RememberedAts &mem = g_remembered;
  if (!mem.opened) return RS_CARD_NOT_OPENED;
  std::memcpy(ats, mem.ats.data(), mem.length);
  *atrlen = mem.length;
  return RS_OK;
}

int16_t ExchangePro(int32_t handle, const uint8_t *cmd, uint16_t cmdlen, uint8_t *resp, uint16_t *resplen) {
  if (cmdlen == 0 || cmdlen > kApduMax) return RS_BAD_ARGUMENT;
  *resplen = 0;
  std::array<uint8_t, 3 + kApduMax> payload;
  std::memcpy(payload.data() + 3, cmd, cmdlen);
  std::array<uint8_t, kApduResponseMax> reply;
  int32_t len = 0;
  const int16_t st = exchange_apdu(handle, payload, cmdlen, reply, len);
  if (st != RS_OK) return st;
  std::memcpy(resp, reply.data(), static_cast<size_t>(len));
  *resplen = static_cast<uint16_t>(len);
  return RS_OK;
}

int16_t ExchangePro_hex(int32_t handle, const char *cmdtext, char *resptext) {
  // A trailing odd digit is ignored; a command beyond the payload limit is
  // refused rather than cut.
  const size_t cmdlen = std::strlen(cmdtext) / 2;
  if (cmdlen > kApduMax) return RS_BAD_ARGUMENT;
  std::array<uint8_t, 3 + kApduMax> payload;
  const int16_t conv = hex_to_bytes(cmdtext, std::span<uint8_t>(payload.data() + 3, cmdlen));
  if (conv != RS_OK) return conv;
  if (cmdlen == 0) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kApduResponseMax> reply;
  int32_t len = 0;
  const int16_t st = exchange_apdu(handle, payload, cmdlen, reply, len);
  if (st != RS_OK) return st;
  bytes_to_hex(std::span<const uint8_t>(reply.data(), static_cast<size_t>(len)), resptext);
  return RS_OK;
}

int16_t CloseCard(int32_t handle) {
  const uint8_t payload[] = {kClass, kCmdClose, 0x00};
  return exchange_status<kCpuReplyArea>(handle, payload);
}

}  // extern "C"
