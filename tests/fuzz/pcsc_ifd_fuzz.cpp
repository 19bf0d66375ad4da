// The PC/SC driver's entry points driven as pcscd drives them, against the
// virtual reader in process (over USB): channels, presence, power,
// transmissions of any length into replies of any room, attributes, the
// feature requests with any structure, while cards are placed, taken and
// swapped, the PIN pad's member does what the input says and the reader is
// unplugged and plugged in again. Each input is one pcscd session: the
// channels are closed at its end.
// Invariants: nothing written past the room given; no data on failure; a
// class-FF command to the field answered with at least a status word.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fake_clock.h"
#include "link/link_state.h"
#include "pcsc/driver_log.h"
#include "sim/contact_card.h"
#include "sim/rf_card.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

namespace {

constexpr size_t kOps = 48;
constexpr int kSlots = 6;
constexpr DWORD kGuard = 16;

// The bytes of the input, taken one at a time; zeros once used up.
struct Input {
  const uint8_t *at;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *at++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
};

// A reply area with guard bytes behind the room the caller announces.
struct Area {
  explicit Area(DWORD room) : room(room), bytes(room + kGuard, 0xA5) {}
  void check(DWORD written) const {
    if (written > room) __builtin_trap();
    for (size_t i = room; i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) __builtin_trap();
  }
  DWORD room;
  std::vector<uint8_t> bytes;
};

DWORD lun(int slot) {
  return static_cast<DWORD>(slot);
}

void place(vexsim::VirtualReader &reader, Input &in) {
  const auto kinds = vexsim::rf_card_kinds();
  const uint8_t pick = in.byte();
  if (pick % 4 == 0 || kinds.empty()) {
    reader.remove_rf();
    return;
  }
  // A few UIDs, so that a swap is sometimes to another card, sometimes the same.
  const vexsim::Uid uid = {1, 2, 3, static_cast<uint8_t>(pick >> 6)};
  reader.place_rf(vexsim::make_rf_card(kinds[pick % kinds.size()].name, uid));
}

void insert(vexsim::VirtualReader &reader, Input &in) {
  const auto kinds = vexsim::contact_card_kinds();
  const uint8_t pick = in.byte();
  const int slot = pick % vexsim::VirtualReader::kContactSlots;
  if (pick & 0x80 || kinds.empty())
    reader.remove_contact(slot);
  else
    reader.insert_contact(slot, vexsim::make_contact_card(kinds[(pick >> 3) % kinds.size()].name));
}

void transmit(Input &in, int slot) {
  std::vector<uint8_t> command(in.byte() % 4 == 0 ? in.word() % 1200 : in.byte() % 24);
  for (auto &b : command) b = in.byte();
  if (slot == 5 && !command.empty() && in.byte() & 1) command[0] = 0xFF;
  const DWORD room = in.byte() % 3 == 0 ? in.word() % 1100 : 258;
  Area reply(room);
  DWORD length = room;
  SCARD_IO_HEADER header{};
  const RESPONSECODE r =
      IFDHTransmitToICC(lun(slot), header, command.data(), static_cast<DWORD>(command.size()),
                        reply.bytes.data(), &length, nullptr);
  reply.check(length);
  if (r != IFD_SUCCESS && length != 0) __builtin_trap();
  // A storage-card command to the field has an answer of its own, a status word at least.
  if (r == IFD_SUCCESS && slot == 5 && !command.empty() && command[0] == 0xFF && length < 2) __builtin_trap();
}

void power(Input &in, int slot) {
  static constexpr DWORD kActions[] = {IFD_POWER_UP, IFD_POWER_DOWN, IFD_RESET, 0};
  Area atr(in.byte() % 40);
  DWORD length = atr.room;
  const RESPONSECODE r = IFDHPowerICC(lun(slot), kActions[in.byte() % 4], atr.bytes.data(), &length);
  atr.check(length);
  if (r != IFD_SUCCESS && length != 0) __builtin_trap();
}

void control(Input &in, int slot) {
  // The feature list first, as programs do, then a feature code from it or not.
  Area list(64);
  DWORD got = 0;
  IFDHControl(lun(slot), CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, list.bytes.data(), list.room, &got);
  list.check(got);
  DWORD code = in.word();
  const size_t items = got / 6;
  if (items && in.byte() & 1) {
    const uint8_t *item = list.bytes.data() + 6 * (in.byte() % items);
    code = static_cast<DWORD>(item[2]) << 24 | static_cast<DWORD>(item[3]) << 16 |
           static_cast<DWORD>(item[4]) << 8 | item[5];
  }
  std::vector<uint8_t> structure(in.byte() % 64);
  for (auto &b : structure) b = in.byte();
  // Mostly a consistent length field and Lc, so that the entry is reached.
  if (structure.size() >= 24 && in.byte() & 1) {
    const size_t head = in.byte() & 1 ? 19 : 24;
    const auto n = static_cast<uint32_t>(structure.size() - head);
    std::memcpy(structure.data() + head - 4, &n, 4);
    if (n >= 5) structure[head + 4] = static_cast<uint8_t>(n - 5);
  }
  Area out(in.byte() % 3 == 0 ? in.byte() : 300);
  DWORD returned = 0;
  const RESPONSECODE r = IFDHControl(lun(slot), code, structure.data(), static_cast<DWORD>(structure.size()),
                                     out.bytes.data(), out.room, &returned);
  out.check(returned);
  if (r != IFD_SUCCESS && returned != 0) __builtin_trap();
}

void capability(Input &in, int slot) {
  static constexpr DWORD kTags[] = {TAG_IFD_ATR,
                                    TAG_IFD_SLOTS_NUMBER,
                                    TAG_IFD_SIMULTANEOUS_ACCESS,
                                    TAG_IFD_THREAD_SAFE,
                                    TAG_IFD_SLOT_THREAD_SAFE,
                                    SCARD_ATTR_VENDOR_NAME,
                                    SCARD_ATTR_VENDOR_IFD_TYPE,
                                    SCARD_ATTR_VENDOR_IFD_VERSION,
                                    SCARD_ATTR_VENDOR_IFD_SERIAL_NO,
                                    SCARD_ATTR_MAXINPUT,
                                    SCARD_ATTR_ICC_PRESENCE,
                                    SCARD_ATTR_ICC_INTERFACE_STATUS,
                                    SCARD_ATTR_CHANNEL_ID,
                                    SCARD_ATTR_ATR_STRING,
                                    TAG_IFD_DEVICE_REMOVED};
  const DWORD tag = kTags[in.byte() % std::size(kTags)];
  if (in.byte() % 8 == 0) {
    IFDHSetCapabilities(lun(slot), tag, 0, nullptr);
    return;
  }
  Area value(in.byte() % 48);
  DWORD length = value.room;
  IFDHGetCapabilities(lun(slot), tag, &length, value.bytes.data());
  value.check(length);
}

void member(vexsim::VirtualReader &reader, Input &in) {
  const uint8_t pick = in.byte();
  vexsim::MemberAction a;
  a.kind = static_cast<vexsim::MemberAction::Kind>(pick % 3);
  a.pin = std::string(pick >> 4, '1');
  a.after_ms = static_cast<uint32_t>(pick) * 200;
  reader.pinpad().queue(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static vexa_test::ScopedFakeClock clock;
  static const bool quiet = [] {
    vexa_pcsc::set_log_sink([](vexa_pcsc::LogLevel, const char *) {});
    return true;
  }();
  (void)quiet;
  vexdrv::reset_link_state();
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb(reader);
  Input in{data, size};
  place(reader, in);
  insert(reader, in);
  char device[] = "usb:23a4/020c:libudev:0:/dev/bus/usb/001/004";
  bool open[kSlots] = {};
  for (int slot = 0; slot < kSlots; ++slot)
    open[slot] = IFDHCreateChannelByName(lun(slot), device) == IFD_SUCCESS;
  for (size_t op = 0; op < kOps && in.left; ++op) {
    const uint8_t pick = in.byte();
    const int slot = (pick >> 4) % (kSlots + 1);  // 6: a slot the reader does not have
    switch (pick % 11) {
      case 0:
        IFDHICCPresence(lun(slot));
        break;
      case 1:
        power(in, slot);
        break;
      case 2:
      case 3:
        transmit(in, slot);
        break;
      case 4:
        place(reader, in);
        break;
      case 5:
        insert(reader, in);
        break;
      case 6:
        usb.set_present(in.byte() & 1);
        break;
      case 7:
        control(in, slot);
        break;
      case 8:
        capability(in, slot);
        break;
      case 9:
        member(reader, in);
        break;
      case 10:  // a slot's channel closed and opened again, as pcscd does for a reader it restarts
        if (slot < kSlots && open[slot]) IFDHCloseChannel(lun(slot));
        if (slot < kSlots) open[slot] = IFDHCreateChannelByName(lun(slot), device) == IFD_SUCCESS;
        break;
    }
  }
  for (int slot = 0; slot < kSlots; ++slot)
    if (open[slot]) IFDHCloseChannel(lun(slot));
  return 0;
}
