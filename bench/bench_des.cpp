// DES and two-key triple DES in ECB over 64 KiB: ours against OpenSSL's
// libcrypto, key schedule included once per buffer on both sides.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "crypto/des.h"

namespace {

// A multiple of the 8-byte DES block, so ECB needs no padding: 65536 / 8 = 8192 blocks a pass.
constexpr size_t kBuffer = 64 * 1024;
// Single DES takes the first 8 bytes, triple DES all 16 as K1 then K2. The halves differ: with K1
// equal to K2, encrypt-decrypt-encrypt would collapse to single DES.
constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// OpenSSL's const_DES_cblock is not const-qualified; it only reads through it.
const_DES_cblock *cblock(const uint8_t *p) {
  return reinterpret_cast<const_DES_cblock *>(const_cast<uint8_t *>(p));
}

// A fixed pattern, so both sides encrypt the same bytes on every run: 7, 138, then 2 * 131 + 7 =
// 269, which wraps to 13. As 131 is odd, the pattern repeats only after 256 bytes.
std::vector<uint8_t> input() {
  std::vector<uint8_t> v(kBuffer);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Des_Ours(benchmark::State &state) {
  const auto in = input();
  std::vector<uint8_t> out(kBuffer);
  for (auto _ : state) {
    vexdrv::des_ecb(std::span<const uint8_t, 8>(kKey, 8), in.data(), out.data(), kBuffer,
                    vexdrv::DesDirection::encrypt);
    // Marks the output as used, so the compiler cannot drop the encryption as dead work.
    benchmark::DoNotOptimize(out.data());
  }
  // Gives the run its bytes per second, the figure run_with_ratios compares. A benchmark without
  // it would drop out of the ratio table.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuffer));
}

void BM_Des_OpenSSL(benchmark::State &state) {
  const auto in = input();
  std::vector<uint8_t> out(kBuffer);
  for (auto _ : state) {
    DES_key_schedule ks;
    // The unchecked call takes the key as it stands, with no parity or weak-key test to add to the
    // measured time.
    DES_set_key_unchecked(cblock(kKey), &ks);
    // DES_ecb_encrypt handles one block a call, so a pass makes 8192 calls.
    for (size_t i = 0; i < kBuffer; i += 8)
      DES_ecb_encrypt(cblock(in.data() + i), reinterpret_cast<DES_cblock *>(out.data() + i), &ks,
                      DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuffer));
}

void BM_Des3_Ours(benchmark::State &state) {
  const auto in = input();
  std::vector<uint8_t> out(kBuffer);
  for (auto _ : state) {
    vexdrv::des3_ecb(std::span<const uint8_t, 16>(kKey, 16), in.data(), out.data(), kBuffer,
                     vexdrv::DesDirection::encrypt);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuffer));
}

void BM_Des3_OpenSSL(benchmark::State &state) {
  const auto in = input();
  std::vector<uint8_t> out(kBuffer);
  for (auto _ : state) {
    DES_key_schedule k1, k2;
    DES_set_key_unchecked(cblock(kKey), &k1);
    DES_set_key_unchecked(cblock(kKey + 8), &k2);
    // Passing k1 again as the third key gives the two-key form: encrypt with K1, decrypt with K2,
    // encrypt with K1.
    for (size_t i = 0; i < kBuffer; i += 8)
      DES_ecb3_encrypt(cblock(in.data() + i), reinterpret_cast<DES_cblock *>(out.data() + i), &k1, &k2, &k1,
                       DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuffer));
}

// Our results must match OpenSSL's, or the comparison means nothing.
bool same_output() {
  const auto in = input();
  std::vector<uint8_t> ours(kBuffer), theirs(kBuffer);
  DES_key_schedule k1, k2;
  DES_set_key_unchecked(cblock(kKey), &k1);
  DES_set_key_unchecked(cblock(kKey + 8), &k2);
  vexdrv::des_ecb(std::span<const uint8_t, 8>(kKey, 8), in.data(), ours.data(), kBuffer,
                  vexdrv::DesDirection::encrypt);
  for (size_t i = 0; i < kBuffer; i += 8)
    DES_ecb_encrypt(cblock(in.data() + i), reinterpret_cast<DES_cblock *>(theirs.data() + i), &k1,
                    DES_ENCRYPT);
  // Must be checked here, as the triple DES pass below overwrites both buffers.
  if (ours != theirs) return false;
  vexdrv::des3_ecb(std::span<const uint8_t, 16>(kKey, 16), in.data(), ours.data(), kBuffer,
                   vexdrv::DesDirection::encrypt);
  for (size_t i = 0; i < kBuffer; i += 8)
    DES_ecb3_encrypt(cblock(in.data() + i), reinterpret_cast<DES_cblock *>(theirs.data() + i), &k1, &k2, &k1,
                     DES_ENCRYPT);
  return ours == theirs;
}

// The function names become the benchmark names that main's pairs look up, so a rename has to be
// made in both places.
BENCHMARK(BM_Des_Ours);
BENCHMARK(BM_Des_OpenSSL);
BENCHMARK(BM_Des3_Ours);
BENCHMARK(BM_Des3_OpenSSL);

}  // namespace

int main(int argc, char **argv) {
  if (!same_output()) {
    std::fprintf(stderr, "bench_des: our DES output differs from OpenSSL's\n");
    return 1;
  }
  // A ratio above 1 means ours is faster: 200 MB/s against 100 MB/s prints 2.00.
  return vexa_bench::run_with_ratios(
      argc, argv,
      {{"DES-ECB encrypt, 64 KiB", "BM_Des_Ours", "BM_Des_OpenSSL"},
       {"3DES (K1,K2,K1) ECB encrypt, 64 KiB", "BM_Des3_Ours", "BM_Des3_OpenSSL"}});
}
