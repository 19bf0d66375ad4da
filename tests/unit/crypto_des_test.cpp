/*
 * Checks DES and two-key triple DES against fixed known answers and against one another. be64 and
 * cat turn integer constants into key and block bytes, and expect_kat sends one key, plaintext and
 * ciphertext through the exported calls and the in-place block primitive, so the table tests just
 * loop over their rows. The remaining tests cover what the tables cannot: how the calls treat
 * lengths that are not whole blocks, which output bytes they leave alone, and how the short calls
 * (1 to 16 bytes) differ from the rf_ pair (16-bit length, output in whole blocks). Those tests
 * fill output areas with 0xEE beforehand, so a byte written past the expected end shows up.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "crypto/des.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 8>;

// Stores the most significant byte first whatever the host byte order, by filling from index 7
// down while shifting the low byte out: 0x0123456789ABCDEF becomes 01 23 45 67 89 AB CD EF. The
// tables can therefore be written as plain 64-bit numbers in reading order.
Block be64(uint64_t v) {
  Block b;
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

// Joins two 8-byte halves into the 16-byte key that the des3_ calls take, with a as K1 in bytes 0
// to 7 and b as K2 in bytes 8 to 15.
Bytes cat(const Block &a, const Block &b) {
  Bytes r(a.begin(), a.end());
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Single-block encryption through each exported 8-byte-key path, and the
// same through des3_ with K1 = K2; all must equal the reference ciphertext.
void expect_kat(uint64_t key, uint64_t plain, uint64_t cipher) {
  // The ASSERT macros below return from this helper alone, so after a failed status the calling
  // loop still goes on to its next vector.
  const Block k = be64(key), p = be64(plain), c = be64(cipher);
  // With equal halves, encrypt-decrypt-encrypt collapses to one encryption, because the middle
  // decryption undoes the first step. That is why the single-DES ciphertext is also the right
  // des3_ answer here.
  const auto k16 = cat(k, k);
  // Table rows share the assertions below, so the trace puts key and plaintext in hex into a
  // failure message to tell which row it came from.
  SCOPED_TRACE(testing::Message() << std::hex << "key " << key << " plain " << plain);
  Block out{};
  ASSERT_EQ(des_encrypt(k.data(), p.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, c);
  ASSERT_EQ(rf_encrypt(k.data(), p.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, c);
  ASSERT_EQ(des3_encrypt(k16.data(), p.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, c);
  ASSERT_EQ(des_decrypt(k.data(), c.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, p);
  ASSERT_EQ(rf_decrypt(k.data(), c.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, p);
  ASSERT_EQ(des3_decrypt(k16.data(), c.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, p);
  // des_block overwrites its buffer, so it gets a copy and p keeps the plaintext.
  Block b = p;
  vexdrv::des_block(b.data(), k, vexdrv::DesDirection::encrypt);
  EXPECT_EQ(b, c);
}

// NIST known-answer tables (SP 800-17): variable plaintext under the key
// 0101010101010101, one plaintext bit set at a time from the most significant.
constexpr uint64_t kVariablePlaintext[64] = {
    0x95F8A5E5DD31D900, 0xDD7F121CA5015619, 0x2E8653104F3834EA, 0x4BD388FF6CD81D4F, 0x20B9E767B2FB1456,
    0x55579380D77138EF, 0x6CC5DEFAAF04512F, 0x0D9F279BA5D87260, 0xD9031B0271BD5A0A, 0x424250B37C3DD951,
    0xB8061B7ECD9A21E5, 0xF15D0F286B65BD28, 0xADD0CC8D6E5DEBA1, 0xE6D5F82752AD63D1, 0xECBFE3BD3F591A5E,
    0xF356834379D165CD, 0x2B9F982F20037FA9, 0x889DE068A16F0BE6, 0xE19E275D846A1298, 0x329A8ED523D71AEC,
    0xE7FCE22557D23C97, 0x12A9F5817FF2D65D, 0xA484C3AD38DC9C19, 0xFBE00A8A1EF8AD72, 0x750D079407521363,
    0x64FEED9C724C2FAF, 0xF02B263B328E2B60, 0x9D64555A9A10B852, 0xD106FF0BED5255D7, 0xE1652C6B138C64A5,
    0xE428581186EC8F46, 0xAEB5F5EDE22D1A36, 0xE943D7568AEC0C5C, 0xDF98C8276F54B04B, 0xB160E4680F6C696F,
    0xFA0752B07D9C4AB8, 0xCA3A2B036DBC8502, 0x5E0905517BB59BCF, 0x814EEB3B91D90726, 0x4D49DB1532919C9F,
    0x25EB5FC3F8CF0621, 0xAB6A20C0620D1C6F, 0x79E90DBC98F92CCA, 0x866ECEDD8072BB0E, 0x8B54536F2F3E64A8,
    0xEA51D3975595B86B, 0xCAFFC6AC4542DE31, 0x8DD45A2DDF90796C, 0x1029D55E880EC2D0, 0x5D86CB23639DBEA9,
    0x1D1CA853AE7C0C5F, 0xCE332329248F3228, 0x8405D1ABE24FB942, 0xE643D78090CA4207, 0x48221B9937748A23,
    0xDD7C0BBD61FAFD54, 0x2FBC291A570DB5C4, 0xE07C30D7E4E26E12, 0x0953E2258E8E90A1, 0x5B711BC4CEEBF2EE,
    0xCC083F1E6D9E85F6, 0xD2FD8867D50D2DFE, 0x06E7EA22CE92708F, 0x166B40B44ABA4BD6};

// Variable key: plaintext 0, one key bit set at a time (parity bits skipped).
constexpr uint64_t kVariableKey[56] = {
    0x95A8D72813DAA94D, 0x0EEC1487DD8C26D5, 0x7AD16FFB79C45926, 0xD3746294CA6A6CF3, 0x809F5F873C1FD761,
    0xC02FAFFEC989D1FC, 0x4615AA1D33E72F10, 0x2055123350C00858, 0xDF3B99D6577397C8, 0x31FE17369B5288C9,
    0xDFDD3CC64DAE1642, 0x178C83CE2B399D94, 0x50F636324A9B7F80, 0xA8468EE3BC18F06D, 0xA2DC9E92FD3CDE92,
    0xCAC09F797D031287, 0x90BA680B22AEB525, 0xCE7A24F350E280B6, 0x882BFF0AA01A0B87, 0x25610288924511C2,
    0xC71516C29C75D170, 0x5199C29A52C9F059, 0xC22F0A294A71F29F, 0xEE371483714C02EA, 0xA81FBD448F9E522F,
    0x4F644C92E192DFED, 0x1AFA9A66A6DF92AE, 0xB3C1CC715CB879D8, 0x19D032E64AB0BD8B, 0x3CFAA7A7DC8720DC,
    0xB7265F7F447AC6F3, 0x9DB73B3C0D163F54, 0x8181B65BABF4A975, 0x93C9B64042EAA240, 0x5570530829705592,
    0x8638809E878787A0, 0x41B9A79AF79AC208, 0x7A9BE42F2009A892, 0x29038D56BA6D2745, 0x5495C6ABF1E5DF51,
    0xAE13DBD561488933, 0x024D1FFA8904E389, 0xD1399712F99BF02E, 0x14C1D7C1CFFEC79E, 0x1DE5279DAE3BED6F,
    0xE941A33F85501303, 0xDA99DBBC9A03F379, 0xB7FC92F91D8E92E9, 0xAE8E5CAA3CA04E85, 0x9CC62DF43B6EED74,
    0xD863DBB5C59A91A0, 0xA1AB2190545B91D7, 0x0875041E64C570F7, 0x5A594528BEBEF1CC, 0xFCDB3291DE21F0C0,
    0x869EFD7F9F265A09};

// One known-answer row, each value written as a 64-bit number with its first byte on top, the
// order be64 expects.
struct Kat {
  uint64_t key, plain, cipher;
};

// Permutation operation (plaintext 0) and substitution table.
constexpr Kat kPermutationAndSubstitution[] = {{0x1046913489980131, 0, 0x88D55E54F54C97B4},
                                               {0x1007103489988020, 0, 0x0C0CC00C83EA48FD},
                                               {0x10071034C8980120, 0, 0x83BC8EF3A6570183},
                                               {0x1046103489988020, 0, 0xDF725DCAD94EA2E9},
                                               {0x1086911519190101, 0, 0xE652B53B550BE8B0},
                                               {0x1086911519580101, 0, 0xAF527120C485CBB0},
                                               {0x5107B01519580101, 0, 0x0F04CE393DB926D5},
                                               {0x1007B01519190101, 0, 0xC9F00FFC74079067},
                                               {0x3107915498080101, 0, 0x7CFD82A593252B4E},
                                               {0x3107919498080101, 0, 0xCB49A2F9E91363E3},
                                               {0x10079115B9080140, 0, 0x00B588BE70D23F56},
                                               {0x3107911598080140, 0, 0x406A9A6AB43399AE},
                                               {0x1007D01589980101, 0, 0x6CB773611DCA9ADA},
                                               {0x9107911589980101, 0, 0x67FD21C17DBB5D70},
                                               {0x9107D01589190101, 0, 0x9592CB4110430787},
                                               {0x1007D01598980120, 0, 0xA6B7FF68A318DDD3},
                                               {0x1007940498190101, 0, 0x4D102196C914CA16},
                                               {0x0107910491190401, 0, 0x2DFA9F4573594965},
                                               {0x0107910491190101, 0, 0xB46604816C0E0774},
                                               {0x0107940491190401, 0, 0x6E7E6221A4F34E87},
                                               {0x19079210981A0101, 0, 0xAA85E74643233199},
                                               {0x1007911998190801, 0, 0x2E5A19DB4D1962D6},
                                               {0x10079119981A0801, 0, 0x23A866A809D30894},
                                               {0x1007921098190101, 0, 0xD812D961F017D320},
                                               {0x100791159819010B, 0, 0x055605816E58608F},
                                               {0x1004801598190101, 0, 0xABD88E8B1B7716F1},
                                               {0x1004801598190102, 0, 0x537AC95BE69DA1E1},
                                               {0x1004801598190108, 0, 0xAED0F6AE3C25CDD8},
                                               {0x1002911598100104, 0, 0xB3E35A5EE53E7B8D},
                                               {0x1002911598190104, 0, 0x61C79C71921A2EF8},
                                               {0x1002911598100201, 0, 0xE2F5728F0995013C},
                                               {0x1002911698100101, 0, 0x1AEAC39A61F0A464},
                                               {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
                                               {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
                                               {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
                                               {0x3849674C2602319E, 0x51454B582DDF440A, 0x7178876E01F19B2A},
                                               {0x04B915BA43FEB5B6, 0x42FD443059577FA2, 0xAF37FB421F8C4095},
                                               {0x0113B970FD34F2CE, 0x059B5E0851CF143A, 0x86A560F10EC6D85B},
                                               {0x0170F175468FB5E6, 0x0756D8E0774761D2, 0x0CD3DA020021DC09},
                                               {0x43297FAD38E373FE, 0x762514B829BF486A, 0xEA676B2CB7DB2B7A},
                                               {0x07A7137045DA2A16, 0x3BDD119049372802, 0xDFD64A815CAF1A0F},
                                               {0x04689104C2FD3B2F, 0x26955F6835AF609A, 0x5C513C9C4886C088},
                                               {0x37D06BB516CB7546, 0x164D5E404F275232, 0x0A2AEEAE3FF4AB77},
                                               {0x1F08260D1AC2465E, 0x6B056E18759F5CCA, 0xEF1BF03E5DFA575A},
                                               {0x584023641ABA6176, 0x004BD6EF09176062, 0x88BF0DB6D70DEE56},
                                               {0x025816164629B007, 0x480D39006EE762F2, 0xA1F9915541020B56},
                                               {0x49793EBC79B3258F, 0x437540C8698F3CFA, 0x6FBF1CAFCFFD0556},
                                               {0x4FB05E1515AB73A7, 0x072D43A077075292, 0x2F22E49BAB7CA1AC},
                                               {0x49E95D6D4CA229BF, 0x02FE55778117F12A, 0x5A6B612CC26CCE4A},
                                               {0x018310DC409B26D6, 0x1D9D5C5018F728C2, 0x5F4C038ED12B2E41},
                                               {0x1C587F1C13924FEF, 0x305532286D6F295A, 0x63FAC0D034D9F793}};

// Entry i belongs to the plaintext whose bit 63 - i is set: i = 0 gives 0x8000000000000000 and i =
// 63 gives 1. The table order must therefore stay as it is.
TEST(DesKnownAnswers, VariablePlaintext) {
  for (int i = 0; i < 64; ++i) expect_kat(0x0101010101010101, uint64_t{1} << (63 - i), kVariablePlaintext[i]);
}

TEST(DesKnownAnswers, VariableKey) {
  // n runs apart from i because the table has no entries for the skipped parity positions. 64
  // positions less 8 leave 56 entries, and i = 8, the first position after a skip, uses entry 7.
  int n = 0;
  for (int i = 0; i < 64; ++i) {
    // These positions are the lowest bit of each key byte, which the base key 0101010101010101
    // already has set, so OR-ing them in would only repeat the base key.
    if (i % 8 == 7) continue;  // parity bit
    // The shift binds tighter than the OR, so one bit is added to the base key: i = 0 gives the
    // key 8101010101010101.
    expect_kat(0x0101010101010101 | uint64_t{1} << (63 - i), 0, kVariableKey[n++]);
  }
}

// Every row carries its own key and plaintext, so the order of rows does not matter to this loop,
// but ParityBitsAreIgnored picks a row by its index.
TEST(DesKnownAnswers, PermutationAndSubstitutionTables) {
  for (const Kat &k : kPermutationAndSubstitution) expect_kat(k.key, k.plain, k.cipher);
}

TEST(DesKnownAnswers, ParityBitsAreIgnored) {
  // Rows 0 to 31 have plaintext 0, and row 32 is the first with a non-zero one. Inserting rows
  // before it changes which vector this test uses.
  const Kat &k = kPermutationAndSubstitution[32];
  // The XOR flips the lowest bit of all eight key bytes, here 7CA110454A1A6E57 to
  // 7DA011444B1B6F56. The ciphertext must stay the same, so keys with wrong parity have to be
  // accepted and not rejected.
  expect_kat(k.key ^ 0x0101010101010101, k.plain, k.cipher);
}

// Two-key triple DES with distinct halves: the widely published vector
// K1 0123456789ABCDEF, K2 FEDCBA9876543210, 0123456789ABCDE7 -> 7F1D0A77826B8AFF
// (encrypt K1, decrypt K2, encrypt K1; swapped halves or another order fail it).
TEST(Des3, TwoKeyKnownAnswer) {
  // The halves differ, unlike in expect_kat, so the three steps no longer collapse into one and
  // the order of K1 and K2 matters.
  const Bytes k = cat(be64(0x0123456789ABCDEF), be64(0xFEDCBA9876543210));
  const Block p = be64(0x0123456789ABCDE7), c = be64(0x7F1D0A77826B8AFF);
  Block out{};
  ASSERT_EQ(des3_encrypt(k.data(), p.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, c);
  ASSERT_EQ(des3_decrypt(k.data(), c.data(), 8, out.data()), RS_OK);
  EXPECT_EQ(out, p);
}

using Cipher = int16_t(VEXDRV_CALL *)(const uint8_t *, const uint8_t *, uint8_t, uint8_t *);
// Lets one test body run over DES and triple DES, whose short calls share a signature. The length
// parameter is 8 bits wide, which LengthIsItsLowByteBetween1And16 relies on.
struct ShortCipher {
  const char *name;
  Cipher encrypt, decrypt;
  size_t key_len;
};
// An entry added here is picked up by all the DesShortFunctions tests, so it must follow the same
// rules for padding, length and status.
const ShortCipher kShortCiphers[] = {{"des", des_encrypt, des_decrypt, 8},
                                     {"des3", des3_encrypt, des3_decrypt, 16}};

// Serves both ciphers: DES takes its key from the first 8 bytes, triple DES from all 16. The two
// halves differ, so triple DES does not fall back to single DES.
const uint8_t kKey16[16] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1,
                            0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
// One byte longer than two blocks, so that the RfCipher case of length 17 has real data for the
// single byte that spills into a third block.
const uint8_t kData[17] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10,
                           0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x55};

// Encrypting 16 bytes at once must equal encrypting the two halves in separate calls, which rules
// out any chaining from the first block into the second.
TEST(DesShortFunctions, SixteenBytesAreTwoIndependentBlocksAndRoundTrip) {
  for (const auto &c : kShortCiphers) {
    SCOPED_TRACE(c.name);
    uint8_t whole[16], halves[16], back[16];
    ASSERT_EQ(c.encrypt(kKey16, kData, 16, whole), RS_OK);
    ASSERT_EQ(c.encrypt(kKey16, kData, 8, halves), RS_OK);
    ASSERT_EQ(c.encrypt(kKey16, kData + 8, 8, halves + 8), RS_OK);
    EXPECT_EQ(0, std::memcmp(whole, halves, 16));
    // Guards against a cipher that merely copies its input, which would pass both the comparison
    // of halves and the round trip.
    EXPECT_NE(0, std::memcmp(whole, kData, 16));
    // Decrypting just 8 of the 16 ciphertext bytes must give back the first plaintext block, since
    // that block does not depend on the second.
    for (uint8_t len : {8, 16}) {
      ASSERT_EQ(c.decrypt(kKey16, whole, len, back), RS_OK);
      EXPECT_EQ(0, std::memcmp(back, kData, len));
    }
  }
}

// A partial block is encrypted as if filled up with zeros, but the output is cut to the requested
// length. A 5-byte call thus returns the first 5 bytes of a full 8-byte cipher block, and the
// other 3 are not delivered.
TEST(DesShortFunctions, PadsWithZerosAndWritesExactlyLength) {
  for (const auto &c : kShortCiphers) {
    SCOPED_TRACE(c.name);
    // Reference: whole zero-padded blocks.
    uint8_t padded[16] = {}, full[16];
    // 12 bytes make one full block and a half-filled one, so this length covers the step from
    // whole to padded blocks, while length 5 below covers a lone partial block.
    std::memcpy(padded, kData, 12);
    ASSERT_EQ(c.encrypt(kKey16, padded, 16, full), RS_OK);
    uint8_t padded5[8] = {}, full5[8];
    std::memcpy(padded5, kData, 5);
    ASSERT_EQ(c.encrypt(kKey16, padded5, 8, full5), RS_OK);

    // Larger than any length used here, so the byte just past the end can be checked without
    // leaving the array.
    uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(c.encrypt(kKey16, kData, 5, out), RS_OK);
    EXPECT_EQ(0, std::memcmp(out, full5, 5));
    // The cipher works on 8 bytes internally, so a direct write of the whole block would overwrite
    // this marker.
    EXPECT_EQ(out[5], 0xEE);

    // The markers are set again because the 5-byte call has already changed the start of the area.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(c.encrypt(kKey16, kData, 12, out), RS_OK);
    EXPECT_EQ(0, std::memcmp(out, full, 12));
    EXPECT_EQ(out[12], 0xEE);
  }
}

// Lengths from 1 to 16 are valid, and 0, 17 and 255 are refused with RS_BAD_ARGUMENT. A caller
// with a wider integer gets its low byte, so 272 works as 16 while 256 would arrive as 0 and be
// refused.
TEST(DesShortFunctions, LengthIsItsLowByteBetween1And16) {
  // 272 = 0x110 reaches the functions as 16 through the 8-bit parameter.
  const uint16_t wide = 272;
  for (const auto &c : kShortCiphers) {
    for (Cipher f : {c.encrypt, c.decrypt}) {
      uint8_t out[17];
      std::memset(out, 0xEE, sizeof out);
      // The three refused calls share one output area, and the loop after them shows that none of
      // them wrote to it.
      EXPECT_EQ(f(kKey16, kData, 0, out), RS_BAD_ARGUMENT);
      EXPECT_EQ(f(kKey16, kData, 17, out), RS_BAD_ARGUMENT);
      EXPECT_EQ(f(kKey16, kData, 255, out), RS_BAD_ARGUMENT);
      for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
      // The cast spells out the narrowing that the 8-bit parameter would apply anyway. The call
      // must succeed and fill exactly 16 bytes, so out[16] keeps its marker.
      EXPECT_EQ(f(kKey16, kData, static_cast<uint8_t>(wide), out), RS_OK);
      EXPECT_EQ(out[16], 0xEE);
    }
  }
}

// Unlike the short calls, the rf_ pair accepts length 0 and writes the padded last block in full.
// The written size is the length rounded up to a multiple of 8, so callers need an output area of
// that size: 5 needs 8 bytes and 17 needs 24.
TEST(RfCipher, WritesWholeBlocksAndRoundTripsThePaddedInput) {
  struct Case {
    uint16_t length;
    size_t written;
  };
  for (const Case c : {Case{0, 0}, Case{5, 8}, Case{16, 16}, Case{17, 24}}) {
    SCOPED_TRACE(c.length);
    uint8_t out[32], back[32];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(rf_encrypt(kKey16, kData, c.length, out), RS_OK);
    // Starts at the rounded size and not at the input length, because the bytes between the two
    // belong to the padded block.
    for (size_t i = c.written; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE);
    // Decryption is given the written size, since the last cipher block can be undone only as a
    // whole. For length 0 this is also a call with nothing to do, which must still return RS_OK.
    ASSERT_EQ(rf_decrypt(kKey16, out, static_cast<uint16_t>(c.written), back), RS_OK);
    // The input length is not recorded in the ciphertext, so the round trip gives back the data
    // with its zero padding. For length 5 the result is 5 data bytes and 3 zeros.
    uint8_t padded[32] = {};
    std::memcpy(padded, kData, c.length);
    EXPECT_EQ(0, std::memcmp(back, padded, c.written));
    // Each block independently: block i equals des_encrypt of padded block i.
    for (size_t i = 0; i < c.written; i += 8) {
      uint8_t one[8];
      // Passing the same 16-byte array to both calls works because rf_encrypt, like des_encrypt,
      // uses the first 8 bytes as its key.
      ASSERT_EQ(des_encrypt(kKey16, padded + i, 8, one), RS_OK);
      EXPECT_EQ(0, std::memcmp(out + i, one, 8));
    }
  }
}

// 65535 is the largest 16-bit length, and rounded up to whole blocks it is 65536, which no longer
// fits 16 bits. A 16-bit counter for the rounded size would wrap to 0 and lose output.
TEST(RfCipher, LargestBufferMatchesBlockPrimitive) {
  // The output areas hold 65536 bytes, one more than the input, for the last block that is padded
  // to its full size.
  std::vector<uint8_t> data(65535), out(65536), back(65536);
  // 7 is odd, so the pattern runs through 256 different byte values before it repeats, and
  // neighbouring blocks differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(rf_encrypt(kKey16, data.data(), 65535, out.data()), RS_OK);
  // 65528 is 8191 whole blocks, so 7 data bytes remain and the eighth byte stays zero as padding.
  uint8_t last[8] = {};
  std::memcpy(last, data.data() + 65528, 7);
  // The primitive wants a key of exactly 8 bytes, so the span covers the first half of the 16-byte
  // array.
  vexdrv::des_block(last, std::span<const uint8_t, 8>(kKey16, 8), vexdrv::DesDirection::encrypt);
  EXPECT_EQ(0, std::memcmp(out.data() + 65528, last, 8));
  // 65536 bytes of ciphertext exceed the 16-bit length; the whole blocks below do not.
  ASSERT_EQ(rf_decrypt(kKey16, out.data(), 65528, back.data()), RS_OK);
  // The last 7 data bytes are outside this comparison, since their block was not decrypted. The
  // des_block check above covers them.
  EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 65528));
}

}  // namespace
