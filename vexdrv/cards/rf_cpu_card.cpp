// Contactless CPU cards on the contactless unit (class C1): activate, APDU
// exchange, close; Open_Card remembers the ATS for Reset_Card.
#include "cards/rf_cpu_card.h"

#include <cstring>

namespace {

using namespace vexdrv::cards;
using vexdrv::Activation;

// Activates a contactless CPU card, splits the reply into UID and ATS, and passes APDUs through as
// bytes or hex text. The three open calls share activate and differ in where the two parts go:
// OpenCard and OpenCard_hex give both to the caller, while Open_Card returns the UID and stores
// the ATS in g_remembered. Reset_Card later answers from that store alone, so it needs an earlier
// successful Open_Card; the other open calls do not count.
constexpr uint8_t kClass = 0xC1;
enum : uint8_t { kCmdActivate = 0x30, kCmdApdu = 0x31, kCmdClose = 0x32 };

using ReplyArea = std::array<uint8_t, kShortReply>;

// One activation; on success `act` points into `reply`.
int16_t activate(int32_t handle, uint8_t mode, ReplyArea &reply, Activation &act) {
  Payload<4> p(kClass, kCmdActivate);
  p.push(mode);
  int32_t len = 0;
  const int16_t st = vexdrv::exchange_frame(handle, p.bytes(), reply, len);
  if (st != RS_OK) return st;
  // Only the first `len` bytes are parsed, because the rest of `reply` was never filled.
  if (!vexdrv::parse_activation(std::span<const uint8_t>(reply.data(), static_cast<size_t>(len)), act))
    return RS_FAILED;
  return RS_OK;
}

}  // namespace

namespace vexdrv {

bool parse_activation(std::span<const uint8_t> reply, Activation &out) {
  if (reply.size() < 2) return false;
  const size_t n = reply[1];
  // The 3 covers the unused byte and both length bytes, so this test also makes reading reply[2 +
  // n] valid. For 00 04 and four UID bytes, then 02 and two ATS bytes, n is 4, m sits at index 6,
  // the ATS starts at 7 and 9 bytes are required. Zero lengths pass and give empty spans.
  if (reply.size() < 3 + n) return false;
  const size_t m = reply[2 + n];
  if (reply.size() < 3 + n + m) return false;
  out.uid = reply.subspan(2, n);
  out.ats = reply.subspan(3 + n, m);
  return true;
}

}  // namespace vexdrv

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL OpenCard(int32_t handle, uint8_t mode, uint8_t *uid, uint8_t *ats,
                                        uint8_t *atrlen) {
  if (atrlen == nullptr) return RS_BAD_ARGUMENT;
  *atrlen = 0;
  if (uid == nullptr || ats == nullptr) return RS_BAD_ARGUMENT;
  ReplyArea reply;
  Activation act;
  const int16_t st = activate(handle, mode, reply, act);
  if (st != RS_OK) return st;
  // The spans point into the local `reply`, so both parts must be copied out before returning. The
  // sizes come from the card, and the caller's buffers have to hold them.
  std::memcpy(uid, act.uid.data(), act.uid.size());
  std::memcpy(ats, act.ats.data(), act.ats.size());
  *atrlen = static_cast<uint8_t>(act.ats.size());
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL OpenCard_hex(int32_t handle, uint8_t mode, char *uidtext, char *atstext,
                                            uint8_t *atrlen) {
  if (atrlen == nullptr) return RS_BAD_ARGUMENT;
  *atrlen = 0;
  if (uidtext == nullptr || atstext == nullptr) return RS_BAD_ARGUMENT;
  ReplyArea reply;
  Activation act;
  const int16_t st = activate(handle, mode, reply, act);
  if (st != RS_OK) return st;
  // Each byte becomes two hex digits, while `atrlen` still counts ATS bytes, not characters.
  vexdrv::bytes_to_hex(act.uid, uidtext);
  vexdrv::bytes_to_hex(act.ats, atstext);
  *atrlen = static_cast<uint8_t>(act.ats.size());
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL Open_Card(int32_t handle, uint8_t mode, uint8_t *uid) {
  if (uid == nullptr) return RS_BAD_ARGUMENT;
  vexdrv::RememberedAts &mem = vexdrv::remembered_ats();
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

VEXDRV_API int16_t VEXDRV_CALL Reset_Card(int32_t /*handle*/, uint8_t *ats, uint8_t *atrlen) {
  if (ats == nullptr || atrlen == nullptr) return RS_BAD_ARGUMENT;
  const vexdrv::RememberedAts &mem = vexdrv::remembered_ats();
  if (!mem.opened) return RS_CARD_NOT_OPENED;
  std::memcpy(ats, mem.ats.data(), mem.length);
  *atrlen = mem.length;
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL ExchangePro(int32_t handle, const uint8_t *cmd, uint16_t cmdlen, uint8_t *resp,
                                           uint16_t *resplen) {
  return pass_through<kApduCommand, kApduReply>(handle, kClass, kCmdApdu, cmd, cmdlen, resp, resplen);
}

VEXDRV_API int16_t VEXDRV_CALL ExchangePro_hex(int32_t handle, const char *cmdtext, char *resptext) {
  if (cmdtext == nullptr || resptext == nullptr) return RS_BAD_ARGUMENT;
  HexCommand cmd;
  // The command text is converted first, and a conversion error is returned before the exchange
  // starts.
  if (const int16_t st = read_hex_command(cmdtext, cmd); st != RS_OK) return st;
  return hex_pass_through(handle, kClass, kCmdApdu, cmd, resptext);
}

VEXDRV_API int16_t VEXDRV_CALL CloseCard(int32_t handle) {
  return send_simple(handle, kClass, kCmdClose);
}

}  // extern "C"
