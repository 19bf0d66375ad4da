// DES with combined S-box/permutation tables: each round is eight table
// look-ups on the expanded half block, with the expansion folded into two
// rotations of the 32-bit half and the key schedule laid out to match.
#include "crypto/des.h"

#include <bit>

namespace vexdrv {
namespace {

// ---- The standard's tables (bit numbers count from 1 at the most significant bit).
// clang-format off

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};
// clang-format on

// Bit n (1 = most significant) of a w-bit value.
constexpr uint64_t bit(uint64_t v, int n, int w) {
  return (v >> (w - n)) & 1;
}

// Reference bit permutation: output bit i is input bit table[i].
template <size_t N>
constexpr uint64_t permute(uint64_t in, const uint8_t (&table)[N], int in_width) {
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out = out << 1 | bit(in, table[i], in_width);
  return out;
}

// ---- Combined S-box and P tables.
// kSP[j][v]: P applied to the 4-bit output of S-box j+1 for the 6-bit input v,
// placed in the S-box's nibble of the 32-bit S output, then rotated right by
// one like the halves during the rounds (see feistel).
using SpTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SpTable make_sp() {
  SpTable sp{};
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < 64; ++v) {
      const int row = (v >> 4 & 2) | (v & 1);
      const int col = v >> 1 & 15;
      const uint64_t s = uint64_t{kS[j][row][col]} << (28 - 4 * j);
      sp[j][v] = std::rotr(static_cast<uint32_t>(permute(s, kP, 32)), 1);
    }
  }
  return sp;
}
constexpr SpTable kSP = make_sp();

constexpr bool sboxes_are_permutations() {
  for (const auto &box : kS)
    for (const auto &row : box) {
      unsigned seen = 0;
      for (uint8_t v : row) seen |= 1u << v;
      if (seen != 0xFFFF) return false;
    }
  return true;
}
static_assert(sboxes_are_permutations());

// ---- Initial and final permutation as a chain of bit-group swaps.
// The expansion E takes, for S-box j, bits 4j..4j+5 of R (1-based, cyclic).
// rotr(R, 1) holds the inputs of S1, S3, S5, S7 at shifts 26, 18, 10, 2 and
// rotl(R, 3) those of S2, S4, S6, S8 at the same shifts; the subkeys are laid
// out the same way.

constexpr void swap_bits(uint32_t &a, uint32_t &b, int shift, uint32_t mask) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

constexpr void initial_perm(uint32_t &l, uint32_t &r) {
  swap_bits(l, r, 4, 0x0F0F0F0Fu);
  swap_bits(l, r, 16, 0x0000FFFFu);
  swap_bits(r, l, 2, 0x33333333u);
  swap_bits(r, l, 8, 0x00FF00FFu);
  swap_bits(l, r, 1, 0x55555555u);
}

constexpr void final_perm(uint32_t &l, uint32_t &r) {
  swap_bits(l, r, 1, 0x55555555u);
  swap_bits(r, l, 8, 0x00FF00FFu);
  swap_bits(r, l, 2, 0x33333333u);
  swap_bits(l, r, 16, 0x0000FFFFu);
  swap_bits(l, r, 4, 0x0F0F0F0Fu);
}

// The swap chain must equal the standard's IP; a bit permutation is fixed by
// where each single bit goes.
constexpr bool initial_perm_matches() {
  for (int i = 0; i < 64; ++i) {
    const uint64_t in = uint64_t{1} << i;
    uint32_t l = static_cast<uint32_t>(in >> 32), r = static_cast<uint32_t>(in);
    initial_perm(l, r);
    if ((uint64_t{l} << 32 | r) != permute(in, kIP, 64)) return false;
    final_perm(l, r);
    if ((uint64_t{l} << 32 | r) != in) return false;
  }
  return true;
}
static_assert(initial_perm_matches());

inline uint32_t load_be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The rounds keep both halves rotated right by one bit, so the inputs of
// S1/3/5/7 are x itself and those of S2/4/6/8 x rotated left by 4: one
// rotation per round instead of two.
inline uint32_t feistel(uint32_t x, uint32_t k_odd, uint32_t k_even) {
  const uint32_t a = x ^ k_odd;
  const uint32_t b = std::rotl(x, 4) ^ k_even;
  return kSP[0][a >> 26 & 63] | kSP[2][a >> 18 & 63] | kSP[4][a >> 10 & 63] | kSP[6][a >> 2 & 63] |
         kSP[1][b >> 26 & 63] | kSP[3][b >> 18 & 63] | kSP[5][b >> 10 & 63] | kSP[7][b >> 2 & 63];
}

// Initial permutation and the rounds' one-bit rotation, and back.
inline void enter(uint32_t &l, uint32_t &r) {
  initial_perm(l, r);
  l = std::rotr(l, 1);
  r = std::rotr(r, 1);
}

inline void leave(uint32_t &l, uint32_t &r) {
  l = std::rotl(l, 1);
  r = std::rotl(r, 1);
  final_perm(l, r);
}

// Sixteen rounds over (l, r), subkeys in order (encryption) or reversed.
// Leaves the halves swapped back, ready for the final permutation.
template <bool Forward>
inline void rounds(uint32_t &l, uint32_t &r, const uint32_t *keys) {
  for (int i = 0; i < 16; i += 2) {
    const int a = Forward ? i : 15 - i, b = Forward ? i + 1 : 14 - i;
    l ^= feistel(r, keys[2 * a], keys[2 * a + 1]);
    r ^= feistel(l, keys[2 * b], keys[2 * b + 1]);
  }
  const uint32_t t = l;
  l = r;
  r = t;
}

template <bool Forward>
void ecb(const uint32_t *keys, const uint8_t *in, uint8_t *out, size_t n) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint32_t l = load_be32(in + i), r = load_be32(in + i + 4);
    enter(l, r);
    rounds<Forward>(l, r, keys);
    leave(l, r);
    store_be32(out + i, l);
    store_be32(out + i + 4, r);
  }
}

// EDE (Forward) or DED under K1, K2, K1. The permutations between the stages
// cancel, so only the outer ones are applied.
template <bool Forward>
void ecb3(const uint32_t *k1, const uint32_t *k2, const uint8_t *in, uint8_t *out, size_t n) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint32_t l = load_be32(in + i), r = load_be32(in + i + 4);
    enter(l, r);
    rounds<Forward>(l, r, k1);
    rounds<!Forward>(l, r, k2);
    rounds<Forward>(l, r, k1);
    leave(l, r);
    store_be32(out + i, l);
    store_be32(out + i + 4, r);
  }
}

}  // namespace

DesKey::DesKey(std::span<const uint8_t, 8> key) {
  uint64_t k = 0;
  for (uint8_t b : key) k = k << 8 | b;
  const uint64_t cd = permute(k, kPC1, 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t sub = permute(uint64_t{c} << 28 | d, kPC2, 56);  // 48 bits
    uint32_t odd = 0, even = 0;
    for (int j = 0; j < 8; ++j) {
      const uint32_t chunk = static_cast<uint32_t>(sub >> (42 - 6 * j)) & 63;
      (j % 2 == 0 ? odd : even) |= chunk << (26 - 8 * (j / 2));
    }
    subkeys_[2 * round] = odd;
    subkeys_[2 * round + 1] = even;
  }
}

void DesKey::encrypt_block(const uint8_t in[8], uint8_t out[8]) const {
  ecb<true>(subkeys_.data(), in, out, 8);
}

void DesKey::decrypt_block(const uint8_t in[8], uint8_t out[8]) const {
  ecb<false>(subkeys_.data(), in, out, 8);
}

void des_block(uint8_t block[8], std::span<const uint8_t, 8> key, DesDirection dir) {
  const DesKey k(key);
  if (dir == DesDirection::encrypt)
    k.encrypt_block(block, block);
  else
    k.decrypt_block(block, block);
}

void des_ecb(std::span<const uint8_t, 8> key, const uint8_t *in, uint8_t *out, size_t n, DesDirection dir) {
  const DesKey k(key);
  if (dir == DesDirection::encrypt)
    ecb<true>(k.schedule(), in, out, n);
  else
    ecb<false>(k.schedule(), in, out, n);
}

void des3_ecb(std::span<const uint8_t, 16> key, const uint8_t *in, uint8_t *out, size_t n, DesDirection dir) {
  const DesKey k1(key.first<8>()), k2(key.last<8>());
  if (dir == DesDirection::encrypt)
    ecb3<true>(k1.schedule(), k2.schedule(), in, out, n);
  else
    ecb3<false>(k1.schedule(), k2.schedule(), in, out, n);
}

}  // namespace vexdrv
