#include "pcsc/atr.h"

#include <algorithm>

namespace vexa_pcsc {
namespace {

// TCK: the exclusive-or of every byte from T0 to the last one is zero.
void append_tck(Bytes &atr) {
  uint8_t x = 0;
  for (size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
  atr.push_back(x);
}

}  // namespace

Bytes storage_card_atr(StorageCardName name) {
  const auto n = static_cast<uint16_t>(name);
  // T0 = 8F (TD1, 15 historical bytes), TD1 = 80 (TD2, T=0), TD2 = 01 (T=1);
  // historical: category 80, application identifier tag 4F of 12 bytes:
  // RID A0 00 00 03 06, standard 03 (ISO 14443 A part 3), card name, RFU.
  Bytes atr = {0x3B,
               0x8F,
               0x80,
               0x01,
               0x80,
               0x4F,
               0x0C,
               0xA0,
               0x00,
               0x00,
               0x03,
               0x06,
               0x03,
               static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n & 0xFF),
               0x00,
               0x00,
               0x00,
               0x00};
  append_tck(atr);
  return atr;
}

Bytes ats_historical_bytes(std::span<const uint8_t> ats) {
  if (ats.empty()) return {};
  // The whole ATS starts with TL, its own length.
  if (ats[0] == ats.size()) ats = ats.subspan(1);
  if (ats.empty()) return {};
  const uint8_t t0 = ats[0];
  size_t at = 1;
  for (uint8_t bit : {0x10, 0x20, 0x40})
    if (t0 & bit) ++at;
  if (at > ats.size()) return {};
  return Bytes(ats.begin() + static_cast<std::ptrdiff_t>(at), ats.end());
}

Bytes iso14443_4_atr(std::span<const uint8_t> historical) {
  const size_t n = std::min<size_t>(historical.size(), 15);
  // T0 = 8n (TD1, n historical bytes), TD1 = 80 (TD2, T=0), TD2 = 01 (T=1).
  Bytes atr(4 + n);
  atr[0] = 0x3B;
  atr[1] = static_cast<uint8_t>(0x80 | n);
  atr[2] = 0x80;
  atr[3] = 0x01;
  std::copy_n(historical.begin(), n, atr.begin() + 4);
  append_tck(atr);
  return atr;
}

}  // namespace vexa_pcsc
