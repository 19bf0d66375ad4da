#include "pcsc/features.h"

extern "C" {
#include <reader.h>
}

#include <charconv>

namespace vexa_pcsc {
namespace {

// Our control codes: one per feature, clear of pcscd's own request code.
constexpr unsigned long kCodeBase = SCARD_CTL_CODE(3600);

// Four text rows of 16 cells; the pad ends an entry with its enter key.
constexpr uint16_t kLcdLayout = 0x0410;
constexpr uint8_t kLcdLines = 4, kLcdCharacters = 16;
constexpr uint8_t kValidationKey = 0x02;
constexpr uint8_t kMinPin = 1, kMaxPin = 14;

bool takes_pin(int slot) {
  return slot == 0 || slot == kFieldSlot;
}

void put_le(Bytes &out, uint8_t tag, uint32_t value, uint8_t size) {
  out.push_back(tag);
  out.push_back(size);
  for (uint8_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// "usb:23a4/020c:..." -> the two IDs.
bool usb_ids(std::string_view device, uint16_t &vendor, uint16_t &product) {
  if (!device.starts_with("usb:") || device.size() < 13 || device[8] != '/') return false;
  const char *v = device.data() + 4, *p = device.data() + 9;
  return std::from_chars(v, v + 4, vendor, 16).ptr == v + 4 &&
         std::from_chars(p, p + 4, product, 16).ptr == p + 4;
}

}  // namespace

Bytes feature_list(int slot) {
  Bytes out;
  const auto add = [&](uint8_t feature) {
    const unsigned long code = kCodeBase + feature;
    out.insert(out.end(), {feature, 4, static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                           static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
  };
  if (takes_pin(slot)) {
    add(FEATURE_VERIFY_PIN_DIRECT);
    add(FEATURE_MODIFY_PIN_DIRECT);
    add(FEATURE_IFD_PIN_PROPERTIES);
  }
  add(FEATURE_GET_TLV_PROPERTIES);
  return out;
}

std::optional<uint8_t> feature_of(unsigned long control_code) {
  for (uint8_t f : {FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT, FEATURE_IFD_PIN_PROPERTIES,
                    FEATURE_GET_TLV_PROPERTIES})
    if (control_code == kCodeBase + f) return f;
  return std::nullopt;
}

Bytes tlv_properties(const VexaReader &reader, int slot, std::string_view device) {
  Bytes out;
  if (takes_pin(slot)) {
    put_le(out, PCSCv2_PART10_PROPERTY_wLcdLayout, kLcdLayout, 2);
    put_le(out, PCSCv2_PART10_PROPERTY_bEntryValidationCondition, kValidationKey, 1);
    put_le(out, PCSCv2_PART10_PROPERTY_bTimeOut2, 0, 1);
    put_le(out, PCSCv2_PART10_PROPERTY_wLcdMaxCharacters, kLcdCharacters, 2);
    put_le(out, PCSCv2_PART10_PROPERTY_wLcdMaxLines, kLcdLines, 2);
    put_le(out, PCSCv2_PART10_PROPERTY_bMinPINSize, kMinPin, 1);
    put_le(out, PCSCv2_PART10_PROPERTY_bMaxPINSize, kMaxPin, 1);
  }
  const std::string &firmware = reader.version();
  if (!firmware.empty() && firmware.size() < 250) {
    out.push_back(PCSCv2_PART10_PROPERTY_sFirmwareID);
    out.push_back(static_cast<uint8_t>(firmware.size()));
    out.insert(out.end(), firmware.begin(), firmware.end());
  }
  put_le(out, PCSCv2_PART10_PROPERTY_bPPDUSupport, 0, 1);
  // Short commands only on the contact side (T=0); the field carries
  // extended ones up to what the reader's exchange takes.
  put_le(out, PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize, slot == kFieldSlot ? 288 : 0, 4);
  uint16_t vendor = 0, product = 0;
  if (usb_ids(device, vendor, product)) {
    put_le(out, PCSCv2_PART10_PROPERTY_wIdVendor, vendor, 2);
    put_le(out, PCSCv2_PART10_PROPERTY_wIdProduct, product, 2);
  }
  return out;
}

Bytes pin_properties() {
  return {static_cast<uint8_t>(kLcdLayout & 0xFF), static_cast<uint8_t>(kLcdLayout >> 8), kValidationKey, 0};
}

}  // namespace vexa_pcsc
