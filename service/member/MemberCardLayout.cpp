#include "member/MemberCardLayout.h"

#include <algorithm>

#include "core/Text.h"
#include "vexdrv_linux.h"

namespace vexa {

std::array<uint8_t, 16> buildMemberBlock(std::string_view cardNoBytes) {
  std::array<uint8_t, 16> block{};
  std::copy(kMemberMarker.begin(), kMemberMarker.end(), block.begin());
  const size_t n = std::min<size_t>(cardNoBytes.size(), 10);
  std::copy_n(cardNoBytes.begin(), n, block.begin() + 6);
  return block;
}

std::string cardNoFromBlock(std::span<const uint8_t, 16> block) {
  const auto end = std::find(block.begin(), block.end(), uint8_t{0});
  const std::string s(block.begin(), end);
  // Six bytes or fewer leave no number, and substr(6) would throw below six.
  if (s.size() <= 6) return {};
  if (s.starts_with(kMemberMarker)) return std::string(trimBlanks(std::string_view(s).substr(6, 8)));
  return s.substr(6, 7);
}

bool isMemberDataBlock(uint8_t block) {
  return block != 0 && vexdrv_mifare_is_trailer(block) == 0;
}

}  // namespace vexa
