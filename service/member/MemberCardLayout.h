// The member card block: the marker "Korvel", the card number (one byte per
// character, at most 10 kept), zero bytes to 16.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexa {

inline constexpr std::string_view kMemberMarker = "Korvel";
// The read takes 8 characters after the marker, so no longer number can be
// read back as written.
inline constexpr size_t kMaxReadableCardNo = 8;

std::array<uint8_t, 16> buildMemberBlock(std::string_view cardNoBytes);
// The card number bytes of a block as the read takes them: with the marker,
// characters 7-14 trimmed of blanks and control characters; without it,
// characters 7-13 unchanged (the text ends at the first zero byte).
std::string cardNoFromBlock(std::span<const uint8_t, 16> block);
// False for block 0 (the maker's) and the sector trailers of 1K and 4K cards
// (blocks 3, 7, ... 127, then every 16th from 143).
bool isMemberDataBlock(uint8_t block);

}  // namespace vexa
