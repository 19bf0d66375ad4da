// DES (FIPS 46-3) and two-key triple DES, ECB, computed on the host.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

enum class DesDirection { encrypt, decrypt };

// A key schedule built once and used for any number of blocks. Holds no
// process-wide state, so it is safe from any thread.
class DesKey {
 public:
  explicit DesKey(std::span<const uint8_t, 8> key);
  void encrypt_block(const uint8_t in[8], uint8_t out[8]) const;
  void decrypt_block(const uint8_t in[8], uint8_t out[8]) const;
  // Round r's subkey is schedule()[2r] (S-boxes 1, 3, 5, 7) and [2r + 1]
  // (S-boxes 2, 4, 6, 8), laid out for the table-driven rounds.
  const uint32_t *schedule() const { return subkeys_.data(); }

 private:
  std::array<uint32_t, 32> subkeys_{};
};

// Single-block primitive: transforms block in place.
void des_block(uint8_t block[8], std::span<const uint8_t, 8> key, DesDirection dir);

// ECB over whole blocks (n a multiple of 8; a partial tail is left alone).
// out may be in itself; other overlaps are not allowed.
void des_ecb(std::span<const uint8_t, 8> key, const uint8_t *in, uint8_t *out, size_t n, DesDirection dir);
// K1, K2, K1 (EDE for encrypt, DED for decrypt), 16-byte key.
void des3_ecb(std::span<const uint8_t, 16> key, const uint8_t *in, uint8_t *out, size_t n, DesDirection dir);

}  // namespace vexdrv
