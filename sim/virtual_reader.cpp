/*
 * Turns one command payload into one reply payload. Each payload is logged, routed by its class
 * byte to a handler, and the finished reply may then be spoilt by an injected fault. Handlers wrap
 * a card's or unit's result into the reply layout, with a delay where the PIN pad gives one. The
 * contact slots and the field own their cards, and a null pointer means an empty place, so
 * handlers test for it before calling a card. A frame with a wrong check byte is answered ahead of
 * all this, so it is neither logged nor uses up a pending fault.
 */
#include "sim/virtual_reader.h"

#include "sim/frame_codec.h"

namespace vexsim {

Bytes reply_payload(uint16_t status, std::span<const uint8_t> data) {
  Bytes out;
  out.reserve(3 + data.size());
  out.push_back(static_cast<uint8_t>(status >> 8));
  out.push_back(static_cast<uint8_t>(status & 0xFF));
  // This byte completes the three-byte header that every reply has, even a failed one.
  // apply_fault() writes payload[0] to payload[2] without a size check and relies on it.
  out.push_back(0x00);
  // A failed command carries no data, as the library ignores it anyway.
  if (status == sw::kOk) out.insert(out.end(), data.begin(), data.end());
  return out;
}

namespace {
constexpr uint8_t At88Kind = 5;  // contact_select type of the AT88SC102 protocol

Reply to_reply(const CardReply &r, uint32_t delay = 0) {
  return {reply_payload(r.status, r.data), delay};
}
}  // namespace

VirtualReader::VirtualReader() = default;

Reply VirtualReader::execute(std::span<const uint8_t> payload) {
  // Half the log goes at once, 2048 of 4096 entries, so the costly shift of the vector happens
  // rarely. Trimming before the append keeps the size from ever passing kFrameLog.
  if (frames_.size() >= kFrameLog) frames_.erase(frames_.begin(), frames_.begin() + kFrameLog / 2);
  // Logged before dispatch, so payloads that are refused, even ones too short for a header, are in
  // the log too.
  frames_.emplace_back(payload.begin(), payload.end());
  Reply r = dispatch(payload);
  apply_fault(r);
  return r;
}

void VirtualReader::apply_fault(Reply &r) {
  // With skip at 2, the next two replies pass unchanged and the third is altered.
  if (fault_.kind != ReplyFault::none && fault_.skip > 0) {
    --fault_.skip;
    return;
  }
  // Copied and cleared before use, so the fault hits a single reply and pending_fault() reads as
  // none afterwards.
  const ReplyFault f = fault_;
  fault_ = {};
  switch (f.kind) {
    case ReplyFault::none:
      return;
    case ReplyFault::failed_with_data: {
      const uint16_t was = static_cast<uint16_t>(r.payload[0] << 8 | r.payload[1]);
      // The injected status wins, then the command's own nonzero status, then kBadParameter. A
      // reply word of 0 with no injected status therefore still turns into a failure.
      const uint16_t st = f.status ? f.status : was ? was : sw::kBadParameter;
      r.payload[0] = static_cast<uint8_t>(st >> 8);
      r.payload[1] = static_cast<uint8_t>(st & 0xFF);
      // Data a caller must not take: what the command gave, or a marker.
      if (r.payload.size() == 3) r.payload.insert(r.payload.end(), {0xDE, 0xAD, 0xBE, 0xEF});
      return;
    }
    case ReplyFault::third_byte:
      r.payload[2] = f.value;
      return;
    case ReplyFault::status_word:
      r.payload[0] = static_cast<uint8_t>(f.status >> 8);
      r.payload[1] = static_cast<uint8_t>(f.status & 0xFF);
      return;
    case ReplyFault::late:
      // Added to the delay already there, so a PIN pad reply keeps its typing time as well.
      r.delay_ms += f.count;
      return;
    case ReplyFault::cut:
      r.cut_bytes = f.count;
      return;
  }
}

Reply VirtualReader::dispatch(std::span<const uint8_t> payload) {
  // Shorter than a header: the reader cannot even tell the unit.
  if (payload.size() < 3) return to_reply(CardReply::fail(sw::kBadLength));
  const uint8_t cls = payload[0], cmd = payload[1], p3 = payload[2];
  const auto params = payload.subspan(3);
  switch (cls) {
    case 0x00:
      return reader_command(cmd, p3, params);
    case 0xC0:
      return contact_command(0, cls, cmd, p3, params);
    case 0xC1:
      return rf_command(cmd, p3, params);
    case 0xC2:
    case 0xC3:
    case 0xC4:
      // Class bytes C2 to C4 become slots 1 to 3, for example 0xC3 - 0xC1 = 2.
      return contact_command(cls - 0xC1, cls, cmd, p3, params);
    case 0xC5:
      // Class C5 is shared: commands 0x30 to 0x32 go to the card in slot 4, and the rest go to the
      // PIN pad.
      if (cmd >= 0x30 && cmd <= 0x32) return contact_command(4, cls, cmd, p3, params);
      {
        auto r = pinpad_.execute(cmd, params);
        return to_reply(r.reply, r.delay_ms);
      }
    case 0xC8:
      return to_reply(units_.card24(cmd, params));
    case 0xD0:
      return to_reply(units_.record(cmd, params));
    default:
      return to_reply(CardReply::fail(sw::kUnknownCommand));
  }
}

Reply VirtualReader::execute(const Frame &frame) {
  if (!frame.check_ok) return to_reply(CardReply::fail(sw::kBadFrame));
  return execute(frame.payload);
}

Reply VirtualReader::reader_command(uint8_t cmd, uint8_t, std::span<const uint8_t> params) {
  switch (cmd) {
    case 0x07: {
      // 0 card present but not powered, 1 empty, other: powered.
      const ContactCard *c = contact_[0].get();
      const uint8_t state = !c ? 0x01 : c->powered() ? 0x02 : 0x00;
      const uint8_t d[] = {state};
      return to_reply(CardReply::ok(Bytes(d, d + 1)));
    }
    case 0x0C:
      return to_reply(lcd_.show(params));
    case 0x0D:
      lcd_.clear();
      return to_reply(CardReply::ok());
    default:
      return to_reply(units_.reader(cmd, params));
  }
}

Reply VirtualReader::contact_command(int slot, uint8_t cls, uint8_t cmd, uint8_t p3,
                                     std::span<const uint8_t> params) {
  // The slot comes from dispatch() as 0 to 4, so it needs no range check here.
  auto &card = contact_[static_cast<size_t>(slot)];
  if (cls == 0xC0 && cmd == 0x3F) {
    // contact_select: a reader setting, kept whether or not a card sits there.
    if (params.size() != 1) return to_reply(CardReply::fail(sw::kBadLength));
    selected_type_ = params[0];
    // A card already in the slot is told at once; one inserted later gets the stored type from
    // insert_contact().
    if (card) card->select_type(selected_type_);
    return to_reply(CardReply::ok());
  }
  if (!card) {
    // With nothing on the contacts the reader clocks in idle lines: the
    // identification reads as all ones ("no recognisable card").
    if (cls == 0xC0 && cmd == 0x82) return to_reply(CardReply::ok({0xFF, 0xFF}));
    if (cls == 0xC0 && cmd == 0x7B && selected_type_ == At88Kind) return to_reply(CardReply::ok({0xFF}));
    return to_reply(CardReply::fail(sw::kNoCard));
  }
  switch (cmd) {
    case 0x30:
      // The low half of p3 becomes a yes/no test for 1 and the high half is passed on in place:
      // 0x21 gives true and 0x20.
      return to_reply(card->power_on((p3 & 0x0F) == 1, static_cast<uint8_t>(p3 & 0xF0)));
    case 0x32:
      card->power_off();
      return to_reply(CardReply::ok());
    default:
      return to_reply(card->execute(cmd, p3, params));
  }
}

Reply VirtualReader::rf_command(uint8_t cmd, uint8_t p3, std::span<const uint8_t> params) {
  // Handled ahead of the empty-field check because it succeeds with or without a card.
  if (cmd == 0x4E) {
    if (rf_) rf_->field_reset();
    return to_reply(CardReply::ok());
  }
  if (!rf_) return to_reply(CardReply::fail(sw::kNoCard));
  if (cmd == 0x40) {
    if (params.size() != 1) return to_reply(CardReply::fail(sw::kBadLength));
    return to_reply(rf_->select(params[0]));
  }
  return to_reply(rf_->execute(cmd, p3, params));
}

void VirtualReader::insert_contact(int slot, std::unique_ptr<ContactCard> card) {
  // A card offered to a slot out of range is destroyed on return, since the parameter owns it.
  if (slot < 0 || slot >= kContactSlots) return;
  // Only slot 0 follows the stored type, as contact_select acts on that slot alone. A null card is
  // let through and empties the slot.
  if (card && slot == 0) card->select_type(selected_type_);
  contact_[static_cast<size_t>(slot)] = std::move(card);
}

std::unique_ptr<ContactCard> VirtualReader::remove_contact(int slot) {
  if (slot < 0 || slot >= kContactSlots) return nullptr;
  // Moving out leaves the slot null, so the next command finds it empty.
  return std::move(contact_[static_cast<size_t>(slot)]);
}

// The pointer stays owned by the slot and is valid only until the card is removed or replaced.
ContactCard *VirtualReader::contact(int slot) {
  if (slot < 0 || slot >= kContactSlots) return nullptr;
  return contact_[static_cast<size_t>(slot)].get();
}

void VirtualReader::place_rf(std::unique_ptr<RfCard> card) {
  rf_ = std::move(card);
}
std::unique_ptr<RfCard> VirtualReader::remove_rf() {
  return std::move(rf_);
}

}  // namespace vexsim
