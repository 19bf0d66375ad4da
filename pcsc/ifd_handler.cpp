// The IFD handler interface pcscd loads: one Vexa reader per pcscd, every
// call serialised, since the library holds one reader and one call at a time
// for the whole process.
// pcsc-lite's headers declare the handler's functions without C linkage.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "pcsc/driver_log.h"
#include "pcsc/vexa_reader.h"

using vexa_pcsc::log_line;
using vexa_pcsc::LogLevel;

namespace {

// Guards the three variables below and the calls into the reader. reader_of takes no lock, so its
// callers must hold this one.
std::mutex g_mutex;
std::unique_ptr<vexa_pcsc::VexaReader> g_reader;
DWORD g_reader_lun = 0;  // the reader part of the Lun pcscd gave us
int g_channels = 0;      // pcscd opens a channel per slot, all to the same reader

// The bits above the low 16 of a Lun pick the reader, the low 16 the slot. 0x00020005 means reader
// 2, slot 5, and yields null unless g_reader_lun is 2.
vexa_pcsc::VexaReader *reader_of(DWORD lun) {
  return g_reader && (lun >> 16) == g_reader_lun ? g_reader.get() : nullptr;
}
int slot_of(DWORD lun) {
  return static_cast<int>(lun & 0xFFFF);
}

// Opens the reader for the first channel and joins later ones to it. The globals are set after
// connect succeeds, so a failed attempt leaves them empty and the next call starts afresh.
RESPONSECODE create(DWORD lun, const char *device) {
  std::lock_guard lock(g_mutex);
  // Both the reader part and the name must match. Anything else, while a reader is held, meets the
  // refusal below before a second VexaReader is made.
  if (g_reader && (lun >> 16) == g_reader_lun && g_reader->name() == device) {
    ++g_channels;  // another slot of the reader we serve
    return IFD_SUCCESS;
  }
  if (g_reader) {
    log_line(LogLevel::kError,
             "%s refused: this pcscd already serves the Vexa reader %s, and the library drives one reader "
             "per process; run a second reader with its own pcscd",
             device, g_reader->name().c_str());
    return IFD_COMMUNICATION_ERROR;
  }
  const auto target = vexa_pcsc::parse_device_name(device);
  if (!target) {
    log_line(LogLevel::kError, "%s is no Vexa reader (a serial device path, or usb: with a Vexa reader ID)",
             device);
    return IFD_COMMUNICATION_ERROR;
  }
  auto reader = std::make_unique<vexa_pcsc::VexaReader>(device, *target);
  if (!reader->connect()) return target->usb ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
  g_reader = std::move(reader);
  g_reader_lun = lun >> 16;
  g_channels = 1;
  log_line(LogLevel::kInfo, "reader %s: slot 0 contact card slot, 1-4 SAM 1-4, 5 contactless field", device);
  return IFD_SUCCESS;
}

// *length is the buffer size on entry and the number of bytes written on success. If the buffer is
// too small, both it and the value stay untouched.
template <typename T>
RESPONSECODE put_value(PDWORD length, PUCHAR value, const T &v) {
  if (*length < sizeof v) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return IFD_SUCCESS;
}

// The terminating zero is copied and counted: "Vexa" needs 5 bytes and sets *length to 5.
RESPONSECODE put_text(PDWORD length, PUCHAR value, const std::string &text) {
  if (*length < text.size() + 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(value, text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size() + 1);
  return IFD_SUCCESS;
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  return create(Lun, DeviceName);
}

// The path has no rate part, so channel 2 opens /dev/ttyS2 at the default of DeviceTarget.
RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
  // A CHANNELID of the old form: serial port n is /dev/ttyS<n>.
  if (Channel > 31) {
    log_line(LogLevel::kError, "channel %lu: give the reader's DEVICENAME instead",
             static_cast<unsigned long>(Channel));
    return IFD_COMMUNICATION_ERROR;
  }
  return create(Lun, ("/dev/ttyS" + std::to_string(Channel)).c_str());
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  std::lock_guard lock(g_mutex);
  // With six channels open, five closes only count down and the sixth destroys the reader. A Lun
  // of another reader leaves the count alone and still reports success.
  if (reader_of(Lun) && --g_channels <= 0) g_reader.reset();
  return IFD_SUCCESS;
}

// Only the ATR tags look up the reader; the others are answered from constants and the slot
// number, even when none is open.
RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  std::lock_guard lock(g_mutex);
  switch (Tag) {
    case TAG_IFD_SIMULTANEOUS_ACCESS:
      return put_value(Length, Value, static_cast<UCHAR>(1));
    case TAG_IFD_SLOTS_NUMBER:
      return put_value(Length, Value, static_cast<UCHAR>(vexa_pcsc::kSlotCount));
    case TAG_IFD_SLOT_THREAD_SAFE:
      return put_value(Length, Value, static_cast<UCHAR>(1));  // our own lock serialises
    case TAG_IFD_THREAD_SAFE:
      return put_value(Length, Value, static_cast<UCHAR>(0));
    case SCARD_ATTR_VENDOR_NAME:
      return put_text(Length, Value, "Vexa");
    case SCARD_ATTR_VENDOR_IFD_TYPE:
      return put_text(Length, Value, std::string("Vexa reader, ") + vexa_pcsc::slot_name(slot_of(Lun)));
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING: {
      // Without a reader the span is empty, so the caller gets success with length 0 rather than
      // an error.
      auto *reader = reader_of(Lun);
      const auto atr = reader ? reader->atr(slot_of(Lun)) : std::span<const uint8_t>{};
      if (*Length < atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
      if (!atr.empty()) std::memcpy(Value, atr.data(), atr.size());
      *Length = static_cast<DWORD>(atr.size());
      return IFD_SUCCESS;
    }
    default:
      return IFD_ERROR_TAG;
  }
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
  return IFD_NOT_SUPPORTED;
}

// The last four parameters are ignored. T=1 is accepted on slot 5 and refused on slot 0.
RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
  // Contact cards speak T=0 (the reader handles the line); the field takes
  // either, as its ATR offers both.
  if (Protocol == SCARD_PROTOCOL_T0) return IFD_SUCCESS;
  if (Protocol == SCARD_PROTOCOL_T1 && slot_of(Lun) == vexa_pcsc::kFieldSlot) return IFD_SUCCESS;
  return IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  std::lock_guard lock(g_mutex);
  auto *reader = reader_of(Lun);
  // The size of the buffer is saved before the count is zeroed, so an early return reports no
  // bytes.
  const DWORD room = *AtrLength;
  *AtrLength = 0;
  if (!reader) return IFD_COMMUNICATION_ERROR;
  size_t n = 0;
  // The reader is offered at most MAX_ATR_SIZE bytes, even if the caller has more room. The count
  // n is stored whether or not power succeeds.
  const RESPONSECODE r = reader->power(slot_of(Lun), Action,
                                       std::span<uint8_t>(Atr, room < MAX_ATR_SIZE ? room : MAX_ATR_SIZE), n);
  *AtrLength = static_cast<DWORD>(n);
  return r;
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                               PDWORD RxLength, PSCARD_IO_HEADER) {
  std::lock_guard lock(g_mutex);
  auto *reader = reader_of(Lun);
  // As in IFDHPowerICC, the room must be read before the length is cleared. Neither protocol
  // header is used; the slot and the bytes decide the exchange.
  const DWORD room = *RxLength;
  *RxLength = 0;
  if (!reader) return IFD_COMMUNICATION_ERROR;
  size_t n = 0;
  const RESPONSECODE r = reader->transmit(slot_of(Lun), std::span<const uint8_t>(TxBuffer, TxLength),
                                          std::span<uint8_t>(RxBuffer, room), n);
  *RxLength = static_cast<DWORD>(n);
  return r;
}

// Success with zero bytes returned stands for an empty feature list.
RESPONSECODE IFDHControl(DWORD, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD pdwBytesReturned) {
  *pdwBytesReturned = 0;
  // Asked for the reader's features (PIN entry and the like): it offers none
  // through PC/SC.
  if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
  return IFD_ERROR_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
  // Shares the lock with transmit, so a presence poll waits until an exchange in progress has
  // ended.
  std::lock_guard lock(g_mutex);
  auto *reader = reader_of(Lun);
  if (!reader) return IFD_COMMUNICATION_ERROR;
  return reader->presence(slot_of(Lun));
}

}  // extern "C"
