// Answers to reset for the contactless slot, built the way PC/SC readers
// present contactless cards: ISO 14443-4 cards with the historical bytes of
// their ATS, Mifare Classic as a storage card with the registered
// application identifier and the card's name.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vexa_pcsc {

using Bytes = std::vector<uint8_t>;

enum class StorageCardName : uint16_t { kMifare1K = 0x0001, kMifare4K = 0x0002 };

// 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 NN NN 00 00 00 00 TCK
Bytes storage_card_atr(StorageCardName name);

// The historical bytes of an ATS, with or without its length byte TL
// (the reader reports either form); empty when the ATS is malformed.
Bytes ats_historical_bytes(std::span<const uint8_t> ats);

// 3B 8n 80 01 <n historical bytes, at most 15> TCK
Bytes iso14443_4_atr(std::span<const uint8_t> historical);

}  // namespace vexa_pcsc
