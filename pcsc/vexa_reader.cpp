#include "pcsc/vexa_reader.h"

extern "C" {
#include <ifdhandler.h>
}

#include <algorithm>
#include <cstring>

#include "pcsc/driver_log.h"
#include "vexdrv_linux.h"

namespace vexa_pcsc {
namespace {

constexpr int32_t kSerialPort = 31;  // the port number the driver binds its device path to
constexpr int16_t reader_word(uint16_t w) {
  return static_cast<int16_t>(-static_cast<int32_t>(w));
}
constexpr int16_t kNoCard = reader_word(0x0101);
constexpr int16_t kNotPowered = reader_word(0x0102);
constexpr int16_t kNotSelected = reader_word(0x0103);
constexpr int16_t kBadAddress = reader_word(0x0109);
constexpr int16_t kCardMute = reader_word(0x010C);
constexpr size_t kUidLength = 4;  // the library reports UIDs without their length; the reader's cards have 4
const MifareKey kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The slot-state command: 1 empty, 0 card not powered, 2 powered.
constexpr uint8_t kSlotEmpty = 1, kSlotUnpowered = 0;

}  // namespace

// The storage-card commands' view of the card in the field.
class VexaReader::FieldAccess final : public MifareAccess {
 public:
  explicit FieldAccess(VexaReader &r) : r_(r) {}
  int16_t authenticate(uint8_t key_b, uint8_t block, const MifareKey &key) override {
    const int16_t st = rf_authentication_key(r_.handle_, key_b, block, key.data());
    r_.authenticated_ = st == RS_OK;
    return st;
  }
  int16_t read(uint8_t block, std::span<uint8_t, 16> data) override {
    return rf_read(r_.handle_, block, data.data());
  }
  int16_t write(uint8_t block, std::span<const uint8_t, 16> data) override {
    return rf_write(r_.handle_, block, data.data());
  }
  int16_t reselect() override {
    r_.authenticated_ = false;
    uint8_t uid[100];
    return rf_card(r_.handle_, 1, uid);
  }

 private:
  VexaReader &r_;
};

VexaReader::~VexaReader() {
  if (handle_ > 1) {
    for (int slot = 0; slot < kFieldSlot; ++slot)
      if (slots_[slot].powered) ICC_PowerOff(handle_, static_cast<uint8_t>(slot));
    if (slots_[kFieldSlot].powered) rf_reset(handle_);
    close_device(handle_);
  }
}

bool VexaReader::connect() {
  if (handle_ > 1) return true;
  // A USB reader must not fall back to a serial port: bind the port
  // number to something that is no serial device.
  vexdrv_bind_serial_port(kSerialPort, target_.usb ? "/dev/null" : target_.path.c_str());
  const int32_t h = open_device(kSerialPort, target_.baud);
  if (h > 1) {
    handle_ = h;
    forget_slots();
    if (reported_gone_) log_line(LogLevel::kError, "reader %s is back", name_.c_str());
    reported_gone_ = false;
    return true;
  }
  if (!reported_gone_) {
    const bool busy = vexdrv_last_failure() == VEXDRV_FAIL_BUSY;
    log_line(LogLevel::kError, "reader %s cannot be opened: %s", name_.c_str(),
             busy ? "held by another program (VexaMember, vexctl or the Demo?)"
                  : (*vexdrv_last_error() ? vexdrv_last_error() : "no reader answered"));
    reported_gone_ = true;
  }
  return false;
}

void VexaReader::forget_slots() {
  for (auto &s : slots_) s = SlotState{};
  for (auto &l : sam_looks_) l = SamLook{};
  field_card_ = FieldCard::kNone;
  uid_.clear();
  historical_.clear();
  seen_uid_.clear();
  authenticated_ = false;
}

Response VexaReader::gone_code() const {
  // A hot-plugged reader is gone for good (pcscd removes it and adds it
  // again when it comes back); a configured one stays and is tried again.
  return target_.usb ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
}

Response VexaReader::lost() {
  log_line(LogLevel::kError, "reader %s stopped answering: %s", name_.c_str(),
           *vexdrv_last_error() ? vexdrv_last_error() : "no reply");
  reported_gone_ = true;
  close_device(handle_);
  handle_ = 0;
  forget_slots();
  return gone_code();
}

std::span<const uint8_t> VexaReader::atr(int slot) const {
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].powered) return {};
  return slots_[slot].atr;
}

Response VexaReader::presence(int slot) {
  if (slot < 0 || slot >= kSlotCount) return IFD_COMMUNICATION_ERROR;
  if (!connect()) return gone_code();
  return slot == kFieldSlot ? field_presence() : contact_presence(slot);
}

Response VexaReader::contact_presence(int slot) {
  SlotState &s = slots_[slot];
  if (slot == 0) {
    uint8_t state = 0;
    const int16_t st = dev_cardstate(handle_, &state);
    if (is_link_failure(st)) return lost();
    if (st != RS_OK) return IFD_COMMUNICATION_ERROR;
    if (state == kSlotEmpty || (s.powered && state == kSlotUnpowered)) {
      // Empty, or a card that lost power under us (pulled and put back).
      s = SlotState{};
      return IFD_ICC_NOT_PRESENT;
    }
    return IFD_ICC_PRESENT;
  }
  // SAMs have no slot-state command: a powered SAM stays until a command
  // finds it gone; an unpowered one is powered up and down to look.
  if (s.powered) return IFD_ICC_PRESENT;
  SamLook &look = sam_looks_[slot];
  if (look.calls++ % kSamLookEvery != 0) return look.last;
  uint8_t atr[100], length = 0;
  const int16_t st = ICC_PowerOn(handle_, static_cast<uint8_t>(slot), atr, &length);
  if (is_link_failure(st)) return lost();
  if (st == RS_OK) ICC_PowerOff(handle_, static_cast<uint8_t>(slot));
  // A card that does not answer is still there.
  look.last = st == kNoCard ? IFD_ICC_NOT_PRESENT : IFD_ICC_PRESENT;
  return look.last;
}

Response VexaReader::field_presence() {
  SlotState &s = slots_[kFieldSlot];
  // Looking for a card selects it anew, which would end an ISO 14443-4
  // session or a Mifare authentication: those cards stay until a command
  // finds them gone.
  if (s.powered && (field_card_ == FieldCard::kIso14443_4 || authenticated_)) return IFD_ICC_PRESENT;
  uint8_t uid[100];
  const int16_t st = rf_card(handle_, 1, uid);
  if (is_link_failure(st)) return lost();
  if (st != RS_OK) {
    s = SlotState{};
    field_card_ = FieldCard::kNone;
    seen_uid_.clear();
    return IFD_ICC_NOT_PRESENT;
  }
  const Bytes found(uid, uid + kUidLength);
  if (!seen_uid_.empty() && found != seen_uid_) {
    // Another card took the place of the last one between two looks:
    // report the field empty once so that pcscd reads the new card.
    seen_uid_ = found;
    s = SlotState{};
    field_card_ = FieldCard::kNone;
    return IFD_ICC_NOT_PRESENT;
  }
  seen_uid_ = found;
  return IFD_ICC_PRESENT;
}

Response VexaReader::power_up_field(SlotState &s) {
  uint8_t uid[100];
  int16_t st = rf_card(handle_, 1, uid);
  if (is_link_failure(st)) return lost();
  if (st != RS_OK) return IFD_ERROR_POWER_ACTION;
  uint8_t cpu_uid[97], ats[97], ats_length = 0;
  st = OpenCard(handle_, 0, cpu_uid, ats, &ats_length);
  if (is_link_failure(st)) return lost();
  authenticated_ = false;
  if (st == RS_OK) {
    field_card_ = FieldCard::kIso14443_4;
    uid_.assign(cpu_uid, cpu_uid + kUidLength);
    seen_uid_ = uid_;
    historical_ = ats_historical_bytes(std::span<const uint8_t>(ats, ats_length));
    s.atr = iso14443_4_atr(historical_);
  } else if (st == kCardMute) {
    // No ISO 14443-4: a Mifare Classic. Block 64 exists only on a 4K card;
    // a 1K card refuses it as outside the card whatever the key.
    FieldAccess access(*this);
    if ((st = access.reselect()) != RS_OK) return is_link_failure(st) ? lost() : IFD_ERROR_POWER_ACTION;
    const int16_t probe = rf_authentication_key(handle_, 0, 64, kTransportKey.data());
    if (is_link_failure(probe)) return lost();
    if ((st = access.reselect()) != RS_OK) return is_link_failure(st) ? lost() : IFD_ERROR_POWER_ACTION;
    field_card_ = probe == kBadAddress ? FieldCard::kMifare1K : FieldCard::kMifare4K;
    uid_.assign(uid, uid + kUidLength);
    seen_uid_ = uid_;
    historical_.clear();
    s.atr = storage_card_atr(field_card_ == FieldCard::kMifare1K ? StorageCardName::kMifare1K
                                                                 : StorageCardName::kMifare4K);
  } else {
    return IFD_ERROR_POWER_ACTION;
  }
  s.powered = true;
  return IFD_SUCCESS;
}

Response VexaReader::power(int slot, unsigned long action, std::span<uint8_t> atr, size_t &atr_length) {
  atr_length = 0;
  if (slot < 0 || slot >= kSlotCount) return IFD_COMMUNICATION_ERROR;
  if (!connect()) return gone_code();
  SlotState &s = slots_[slot];
  if (action == IFD_POWER_DOWN) {
    int16_t st = RS_OK;
    if (slot == kFieldSlot) {
      if (s.powered) st = rf_reset(handle_);  // field off and on: the card is idle again
      field_card_ = FieldCard::kNone;
      authenticated_ = false;
    } else {
      st = ICC_PowerOff(handle_, static_cast<uint8_t>(slot));
    }
    s = SlotState{};
    if (is_link_failure(st)) return lost();
    return IFD_SUCCESS;
  }
  if (action != IFD_POWER_UP && action != IFD_RESET) return IFD_NOT_SUPPORTED;
  s = SlotState{};
  if (slot == kFieldSlot) {
    if (action == IFD_RESET) rf_reset(handle_);
    const Response r = power_up_field(s);
    if (r != IFD_SUCCESS) return r;
  } else {
    uint8_t buffer[100], length = 0;
    const int16_t st = ICC_PowerOn(handle_, static_cast<uint8_t>(slot), buffer, &length);
    if (is_link_failure(st)) return lost();
    if (st != RS_OK) return IFD_ERROR_POWER_ACTION;
    s.atr.assign(buffer, buffer + std::min<size_t>(length, MAX_ATR_SIZE));
    s.powered = true;
  }
  if (s.atr.size() > atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::copy(s.atr.begin(), s.atr.end(), atr.begin());
  atr_length = s.atr.size();
  return IFD_SUCCESS;
}

Response VexaReader::transmit(int slot, std::span<const uint8_t> command, std::span<uint8_t> response,
                              size_t &length) {
  length = 0;
  if (slot < 0 || slot >= kSlotCount || command.empty()) return IFD_COMMUNICATION_ERROR;
  if (!connect()) return gone_code();
  SlotState &s = slots_[slot];
  if (!s.powered) return IFD_ICC_NOT_PRESENT;

  Bytes reply;
  if (slot != kFieldSlot || (field_card_ == FieldCard::kIso14443_4 && command[0] != 0xFF)) {
    if (command.size() > (slot == kFieldSlot ? 297u : 997u)) return IFD_COMMUNICATION_ERROR;
    uint8_t buffer[1000];
    uint16_t got = 0;
    const auto n = static_cast<uint16_t>(command.size());
    const int16_t st = slot == kFieldSlot ? ExchangePro(handle_, command.data(), n, buffer, &got)
                                          : ICC_CommandExchange(handle_, static_cast<uint8_t>(slot),
                                                                command.data(), n, buffer, &got);
    if (is_link_failure(st)) return lost();
    if (st == kNoCard || st == kNotPowered || st == kNotSelected) {
      s = SlotState{};  // the card went away; presence reports it next
      return IFD_ICC_NOT_PRESENT;
    }
    if (st != RS_OK) return IFD_COMMUNICATION_ERROR;
    reply.assign(buffer, buffer + std::min<size_t>(got, sizeof buffer));
  } else {
    FieldAccess access(*this);
    const bool mifare = field_card_ == FieldCard::kMifare1K || field_card_ == FieldCard::kMifare4K;
    StorageCommandResult r = storage_command(command, uid_, historical_, keys_, mifare ? &access : nullptr);
    if (r.link_failed) return lost();
    if (r.card_gone) s = SlotState{};
    reply = std::move(r.response);
  }
  if (reply.size() > response.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::copy(reply.begin(), reply.end(), response.begin());
  length = reply.size();
  return IFD_SUCCESS;
}

}  // namespace vexa_pcsc
