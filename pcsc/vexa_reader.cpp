#include "pcsc/vexa_reader.h"

extern "C" {
#include <ifdhandler.h>
}

#include <algorithm>
#include <cstring>

#include "pcsc/driver_log.h"
#include "vexdrv_linux.h"
#include "vexdrv_reader_words.h"

namespace vexa_pcsc {
namespace {

constexpr int32_t kSerialPort = 31;  // the port number the driver binds its device path to
namespace rw = vexdrv::reader_words;
constexpr int16_t kNoCard = rw::as_status(rw::kNoCard);
constexpr int16_t kNotPowered = rw::as_status(rw::kNotPowered);
constexpr int16_t kNotSelected = rw::as_status(rw::kNotSelected);
constexpr int16_t kBadAddress = rw::as_status(rw::kBadAddress);
constexpr int16_t kCardMute = rw::as_status(rw::kCardMute);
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
    if (st == RS_OK) r_.last_auth_ = {key_b, block, key};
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
    ever_open_ = true;
    forget_slots();
    read_reader_facts();
    if (reported_gone_) log_line(LogLevel::kError, "reader %s is back", name_.c_str());
    reported_gone_ = false;
    return true;
  }
  if (!reported_gone_) {
    const bool busy = vexdrv_last_failure() == VEXDRV_FAIL_BUSY;
    log_line(LogLevel::kError, "reader %s cannot be opened: %s; looking again until it answers",
             name_.c_str(),
             busy ? "held by another program (another pcscd, VexaMember, vexctl or the Demo?)"
                  : (*vexdrv_last_error() ? vexdrv_last_error() : "no reader answered"));
    reported_gone_ = true;
  }
  return false;
}

bool VexaReader::reopen() {
  // The pad's time-out stays the link's for every later exchange; opening
  // again sets the link's own, and the cards keep their state in the reader.
  close_device(handle_);
  handle_ = 0;
  vexdrv_bind_serial_port(kSerialPort, target_.usb ? "/dev/null" : target_.path.c_str());
  const int32_t h = open_device(kSerialPort, target_.baud);
  if (h > 1) {
    handle_ = h;
    return true;
  }
  lost();
  return false;
}

void VexaReader::read_reader_facts() {
  uint8_t text[101] = {}, length = 0;
  if (get_version(handle_, &length, text) == RS_OK)
    version_.assign(reinterpret_cast<const char *>(text), std::min<size_t>(length, 100));
  uint8_t serial[20] = {};
  if (dev_readsnr(handle_, sizeof serial, serial) == RS_OK) {
    // Text as the reader keeps it, without the unused end.
    size_t n = sizeof serial;
    while (n > 0 && (serial[n - 1] == 0x00 || serial[n - 1] == 0xFF || serial[n - 1] == ' ')) --n;
    serial_.assign(reinterpret_cast<const char *>(serial), n);
  }
}

void VexaReader::forget_device() {
  // Closed without a word to the cards: the device is no longer there.
  if (handle_ > 1) close_device(handle_);
  handle_ = 0;
  forget_slots();
}

void VexaReader::forget_slots() {
  for (auto &s : slots_) s = SlotState{};
  seen_ = {};
  field_card_ = FieldCard::kNone;
  uid_.clear();
  historical_.clear();
  seen_uid_.clear();
  authenticated_ = false;
}

Response VexaReader::gone_code() const {
  // A hot-plugged reader is gone for good (pcscd removes it and adds it
  // again when it comes back); a configured one stays and is tried again at
  // each look. Both are "no such device": pcscd then tells clients the
  // reader is unavailable (not that a transaction failed) and logs less
  // per look than for a communication error.
  return IFD_NO_SUCH_DEVICE;
}

Response VexaReader::lost() {
  if (reported_gone_ && handle_ <= 1) return gone_code();
  log_line(LogLevel::kError, "reader %s stopped answering: %s; its slots are unavailable until it is back",
           name_.c_str(), *vexdrv_last_error() ? vexdrv_last_error() : "no reply");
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
  // A reader not seen since pcscd started shows empty slots: pcscd drops a
  // reader whose first look fails, and this one may be switched on later.
  if (!connect()) return ever_open_ ? gone_code() : IFD_ICC_NOT_PRESENT;
  const Response r = slot == kFieldSlot ? field_presence() : contact_presence(slot);
  seen_[slot] = r == IFD_ICC_PRESENT;
  return r;
}

Response VexaReader::contact_presence(int slot) {
  SlotState &s = slots_[slot];
  if (slot == 0) {
    uint8_t state = 0;
    const int16_t st = dev_cardstate(handle_, &state);
    if (vexdrv::is_link_failure(st)) return lost();
    if (st != RS_OK) return IFD_COMMUNICATION_ERROR;
    if (state == kSlotEmpty || (s.powered && state == kSlotUnpowered)) {
      // Empty, or a card that lost power under us (pulled and put back).
      s = SlotState{};
      return IFD_ICC_NOT_PRESENT;
    }
    return IFD_ICC_PRESENT;
  }
  // SAMs have no slot-state command: a powered SAM stays until a command
  // finds it gone; an unpowered one is powered up and down to look, at
  // every call (two frames), so that a SAM put in is seen at pcscd's next
  // look.
  if (s.powered) return IFD_ICC_PRESENT;
  uint8_t atr[100], length = 0;
  const int16_t st = ICC_PowerOn(handle_, static_cast<uint8_t>(slot), atr, &length);
  if (vexdrv::is_link_failure(st)) return lost();
  if (st == RS_OK) ICC_PowerOff(handle_, static_cast<uint8_t>(slot));
  // A card that does not answer is still there.
  return st == kNoCard ? IFD_ICC_NOT_PRESENT : IFD_ICC_PRESENT;
}

Response VexaReader::field_gone() {
  slots_[kFieldSlot] = SlotState{};
  field_card_ = FieldCard::kNone;
  authenticated_ = false;
  seen_uid_.clear();
  return IFD_ICC_NOT_PRESENT;
}

// Looking selects the card anew, which ends its authentication: made again
// with the client's key, so that its next read finds the sector open.
Response VexaReader::look_keeping_authentication() {
  uint8_t uid[100];
  int16_t st = rf_card(handle_, 1, uid);
  if (vexdrv::is_link_failure(st)) return lost();
  if (st != RS_OK || !std::equal(uid_.begin(), uid_.end(), uid)) return field_gone();
  st = rf_authentication_key(handle_, last_auth_.key_b, last_auth_.block, last_auth_.key.data());
  if (vexdrv::is_link_failure(st)) return lost();
  if (st == kNoCard) return field_gone();
  // Refused now (the card's keys changed under us): the client's next
  // command finds the sector closed, as it would on a fresh card.
  authenticated_ = st == RS_OK;
  return IFD_ICC_PRESENT;
}

Response VexaReader::field_presence() {
  SlotState &s = slots_[kFieldSlot];
  // Looking for a card would end an ISO 14443-4 session, and the reader has
  // no look that keeps it: such a card stays until a command finds it gone.
  if (s.powered && field_card_ == FieldCard::kIso14443_4) return IFD_ICC_PRESENT;
  if (s.powered && authenticated_) return look_keeping_authentication();
  uint8_t uid[100];
  const int16_t st = rf_card(handle_, 1, uid);
  if (vexdrv::is_link_failure(st)) return lost();
  if (st != RS_OK) return field_gone();
  const Bytes found(uid, uid + kUidLength);
  if (!seen_uid_.empty() && found != seen_uid_) {
    // Another card took the place of the last one between two looks:
    // report the field empty once so that pcscd reads the new card.
    field_gone();
    seen_uid_ = found;
    return IFD_ICC_NOT_PRESENT;
  }
  seen_uid_ = found;
  return IFD_ICC_PRESENT;
}

Response VexaReader::power_up_field(SlotState &s) {
  uint8_t uid[100];
  int16_t st = rf_card(handle_, 1, uid);
  if (vexdrv::is_link_failure(st)) return lost();
  if (st != RS_OK) return IFD_ERROR_POWER_ACTION;
  uint8_t cpu_uid[97], ats[97], ats_length = 0;
  st = OpenCard(handle_, 0, cpu_uid, ats, &ats_length);
  if (vexdrv::is_link_failure(st)) return lost();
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
    if ((st = access.reselect()) != RS_OK)
      return vexdrv::is_link_failure(st) ? lost() : IFD_ERROR_POWER_ACTION;
    const int16_t probe = rf_authentication_key(handle_, 0, 64, kTransportKey.data());
    if (vexdrv::is_link_failure(probe)) return lost();
    if ((st = access.reselect()) != RS_OK)
      return vexdrv::is_link_failure(st) ? lost() : IFD_ERROR_POWER_ACTION;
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

Response VexaReader::contact_power_up(int slot, SlotState &s) {
  uint8_t buffer[100], length = 0;
  const int16_t st = ICC_PowerOn(handle_, static_cast<uint8_t>(slot), buffer, &length);
  if (vexdrv::is_link_failure(st)) return lost();
  if (st != RS_OK) return IFD_ERROR_POWER_ACTION;
  const Bytes atr(buffer, buffer + std::min<size_t>(length, MAX_ATR_SIZE));
  // Memory cards (SLE4442/4428, AT88SC102) answer with their own words, no
  // ISO answer to reset: shown as mute, as they take no APDUs here.
  if (atr.empty() || (atr[0] != 0x3B && atr[0] != 0x3F)) {
    ICC_PowerOff(handle_, static_cast<uint8_t>(slot));
    if (!told_mute_)
      log_line(LogLevel::kError,
               "reader %s: the card in slot %d answers as a memory card, not a processor card: shown mute "
               "(use vexctl or the library for it)",
               name_.c_str(), slot);
    told_mute_ = true;
    return IFD_ERROR_POWER_ACTION;
  }
  told_mute_ = false;
  s.atr = atr;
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
    if (vexdrv::is_link_failure(st)) return lost();
    return IFD_SUCCESS;
  }
  if (action != IFD_POWER_UP && action != IFD_RESET) return IFD_NOT_SUPPORTED;
  s = SlotState{};
  if (slot == kFieldSlot) {
    if (action == IFD_RESET) rf_reset(handle_);
    const Response r = power_up_field(s);
    if (r != IFD_SUCCESS) return r;
  } else {
    const Response r = contact_power_up(slot, s);
    if (r != IFD_SUCCESS) return r;
  }
  if (s.atr.size() > atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::copy(s.atr.begin(), s.atr.end(), atr.begin());
  atr_length = s.atr.size();
  return IFD_SUCCESS;
}

Response VexaReader::send_apdu(int slot, std::span<const uint8_t> command, Bytes &reply) {
  SlotState &s = slots_[slot];
  if (command.size() > max_command(slot)) return IFD_COMMUNICATION_ERROR;
  uint8_t buffer[1000];
  uint16_t got = 0;
  const auto n = static_cast<uint16_t>(command.size());
  const int16_t st = slot == kFieldSlot ? ExchangePro(handle_, command.data(), n, buffer, &got)
                                        : ICC_CommandExchange(handle_, static_cast<uint8_t>(slot),
                                                              command.data(), n, buffer, &got);
  if (vexdrv::is_link_failure(st)) return lost();
  if (st == kNoCard || st == kNotPowered || st == kNotSelected) {
    s = SlotState{};  // the card went away; presence reports it next
    if (slot == kFieldSlot) field_gone();
    return IFD_ICC_NOT_PRESENT;
  }
  if (st != RS_OK) return IFD_COMMUNICATION_ERROR;
  reply.assign(buffer, buffer + std::min<size_t>(got, sizeof buffer));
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
    const Response r = send_apdu(slot, command, reply);
    if (r != IFD_SUCCESS) return r;
  } else {
    FieldAccess access(*this);
    const bool mifare = field_card_ == FieldCard::kMifare1K || field_card_ == FieldCard::kMifare4K;
    // The UID comes from the driver's copy: answered only for a card that
    // is there now (for Mifare a look that keeps the authentication).
    if (mifare && command.size() >= 2 && command[1] == 0xCA) {
      const Response here = authenticated_ ? look_keeping_authentication() : field_presence();
      if (here != IFD_ICC_PRESENT) return here;
    }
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
