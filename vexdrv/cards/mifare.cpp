// The rf_ family: Mifare Classic cards on the contactless unit (class C1).
// Thin one-frame commands, except the value-block operations, which build,
// check and chain in the library.
#include "cards/mifare.h"

#include <array>
#include <cstring>

#include "cards/card_exchange.h"

namespace vexdrv {
namespace {

using cards::Payload;

// Turns each rf_ call into class C1 frames and brings the answer back as bytes, hex text or a
// number. Plain commands go through simple or block_command, while block access in all three forms
// shares read_block and write_block, so the same length rule holds everywhere. rf_increment and
// rf_decrement run a whole chain in change_value: read, decode, check, change, transfer. Nothing
// is kept between calls, so selecting the card and authenticating the sector before touching a
// block is the caller's job.
constexpr uint8_t kClass = 0xC1;
enum : uint8_t {
  kCmdCard = 0x40,
  kCmdHalt = 0x45,
  kCmdRead = 0x46,
  kCmdWrite = 0x47,
  kCmdIncrement = 0x48,
  kCmdDecrement = 0x49,
  kCmdRestore = 0x4A,
  kCmdTransfer = 0x4B,
  kCmdReset = 0x4E,
  kCmdAuth = 0x5F,
  kCmdDeselect = 0x33,
};

using ReplyArea = std::array<uint8_t, cards::kShortReply>;
using Block = std::array<uint8_t, kMifareBlockSize>;

int16_t simple(int32_t handle, uint8_t cmd) {
  return cards::send_simple(handle, kClass, cmd);
}

int16_t block_command(int32_t handle, uint8_t cmd, uint8_t block) {
  // Payload capacities here are three bytes plus what gets pushed, so a command with one block
  // number needs 4. Pushing another byte means raising the number too.
  Payload<4> p(kClass, cmd);
  p.push(block);
  return cards::send_payload(handle, p.bytes());
}

// A block read must bring exactly one block: a shorter reply would hand the
// caller stale bytes as card data, a longer one would overrun its 16 bytes.
int16_t read_block(int32_t handle, uint8_t block, Block &out) {
  Payload<4> p(kClass, kCmdRead);
  p.push(block);
  ReplyArea reply;
  int32_t len = 0;
  // The frame lands in a separate area first, so `out` is written only after the length proved to
  // be exactly 16. A 17-byte reply gives RS_FRAME_TOO_LONG, a 15-byte one RS_FAILED.
  const int16_t st = exchange_frame(handle, p.bytes(), reply, len);
  if (st != RS_OK) return st;
  if (len > static_cast<int32_t>(kMifareBlockSize)) return RS_FRAME_TOO_LONG;
  if (len < static_cast<int32_t>(kMifareBlockSize)) return RS_FAILED;
  std::memcpy(out.data(), reply.data(), kMifareBlockSize);
  return RS_OK;
}

// The fixed-size span makes the 16 bytes part of the type, so the capacity is 3 + 1 + 16 and no
// length check is needed at run time.
int16_t write_block(int32_t handle, uint8_t block, std::span<const uint8_t, kMifareBlockSize> data) {
  Payload<4 + kMifareBlockSize> p(kClass, kCmdWrite);
  p.push(block);
  p.push(data);
  return cards::send_payload(handle, p.bytes());
}

int16_t read_value(int32_t handle, uint8_t block, uint32_t &value) {
  Block data;
  // A failed exchange is folded into one status, but a block that was read and is no value block
  // keeps the decoder's RS_BAD_ARGUMENT, so rf_readval callers can tell the two apart.
  if (read_block(handle, block, data) != RS_OK) return RS_VALUE_READ_FAILED;
  return decode_value_block(data, value);
}

int16_t value_command(int32_t handle, uint8_t cmd, uint8_t block, uint32_t amount) {
  Payload<8> p(kClass, cmd);
  p.push(block);
  // The amount goes low byte first, as in the value block itself: 258 (0x00000102) is sent as 02
  // 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) p.push(static_cast<uint8_t>(amount >> shift));
  return cards::send_payload(handle, p.bytes());
}

// Read, check, change, then transfer the register back into the same block.
// The check happens before anything is sent.
int16_t change_value(int32_t handle, uint8_t block, uint32_t amount, bool up) {
  uint32_t current = 0;
  // Both kinds of read_value failure become the same status here, unlike in rf_readval.
  if (read_value(handle, block, current) != RS_OK) return RS_VALUE_READ_FAILED;
  // The sum is taken in 64 bits because in 32 it would wrap: 0xFFFFFFFF + 1 would become 0 and
  // pass the test. An amount equal to the current value may be taken off, leaving 0.
  if (up && uint64_t{current} + amount > UINT32_MAX) return RS_VALUE_OVERFLOW;
  if (!up && current < amount) return RS_VALUE_INSUFFICIENT;
  // The change only reaches the card's internal register. If it fails, returning before the
  // transfer leaves the block with its old value.
  const int16_t st = value_command(handle, up ? kCmdIncrement : kCmdDecrement, block, amount);
  if (st != RS_OK) return st;
  return block_command(handle, kCmdTransfer, block);
}

}  // namespace

// Value 0x12345678 for block 4 becomes 78 56 34 12, 87 A9 CB ED, 78 56 34 12, 04 FB 04 FB.
void encode_value_block(uint32_t value, uint8_t block, std::span<uint8_t, kMifareBlockSize> out) {
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<uint8_t>(value >> (8 * i));
    out[i] = b;
    // ~ works on the byte promoted to int and sets the upper bits, so the result is cut back to 8
    // bits.
    out[i + 4] = static_cast<uint8_t>(~b);
    out[i + 8] = b;
  }
  out[12] = block;
  out[13] = static_cast<uint8_t>(~block);
  out[14] = block;
  out[15] = static_cast<uint8_t>(~block);
}

int16_t decode_value_block(std::span<const uint8_t, kMifareBlockSize> b, uint32_t &value) {
  for (int i = 0; i < 4; ++i) {
    // An all-zero block is refused right here, since b[0] equals b[4], and so is not taken for a
    // stored value of 0.
    if (b[i] == b[i + 4]) return RS_BAD_ARGUMENT;
    if (b[i] != b[i + 8]) return RS_BAD_ARGUMENT;
  }
  if (b[12] != b[14] || b[12] == b[13] || b[13] != b[15]) return RS_BAD_ARGUMENT;
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return RS_OK;
}

}  // namespace vexdrv

using namespace vexdrv;

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL rf_reset(int32_t handle) {
  return simple(handle, kCmdReset);
}

VEXDRV_API int16_t VEXDRV_CALL rf_card(int32_t handle, uint8_t mode, uint8_t *snr) {
  if (snr == nullptr) return RS_BAD_ARGUMENT;
  Payload<4> p(kClass, kCmdCard);
  p.push(mode);
  ReplyArea reply;
  int32_t len = 0;
  // The reply length stays in `len` and is not reported, so the caller has to know how many serial
  // number bytes to expect.
  return cards::exchange_into(handle, p.bytes(), reply, snr, len);
}

VEXDRV_API int16_t VEXDRV_CALL rf_authentication_key(int32_t handle, uint8_t keymode, uint8_t block,
                                                     const uint8_t *key) {
  if (key == nullptr) return RS_BAD_ARGUMENT;
  Payload<11> p(kClass, kCmdAuth);
  p.push(keymode);
  p.push(block);
  // The key is read as exactly 6 raw bytes without a length from the caller; with key mode and
  // block that fills the capacity of 11.
  p.push({key, 6});
  return cards::send_payload(handle, p.bytes());
}

VEXDRV_API int16_t VEXDRV_CALL rf_read(int32_t handle, uint8_t block, uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  Block b;
  const int16_t st = read_block(handle, block, b);
  if (st == RS_OK) std::memcpy(data, b.data(), b.size());
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL rf_write(int32_t handle, uint8_t block, const uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  return write_block(handle, block, std::span<const uint8_t, kMifareBlockSize>(data, kMifareBlockSize));
}

VEXDRV_API int16_t VEXDRV_CALL rf_read_hex(int32_t handle, uint8_t block, char *text) {
  if (text == nullptr) return RS_BAD_ARGUMENT;
  Block b;
  const int16_t st = read_block(handle, block, b);
  // Sixteen bytes make 32 hex digits, so `text` must have room for at least that many characters.
  if (st == RS_OK) bytes_to_hex(b, text);
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL rf_write_hex(int32_t handle, uint8_t block, const char *text) {
  if (text == nullptr) return RS_BAD_ARGUMENT;
  Block b;
  // The text is converted before a frame is built, so text that fails to convert sends nothing to
  // the card.
  const int16_t st = hex_to_bytes(text, b);
  if (st != RS_OK) return st;
  return write_block(handle, block, b);
}

VEXDRV_API int16_t VEXDRV_CALL rf_initval(int32_t handle, uint8_t block, uint32_t value) {
  Block b;
  // The block number doubles as the address byte, so a block set up here names itself.
  encode_value_block(value, block, b);
  return write_block(handle, block, b);
}

VEXDRV_API int16_t VEXDRV_CALL rf_readval(int32_t handle, uint8_t block, uint32_t *value) {
  if (value == nullptr) return RS_BAD_ARGUMENT;
  uint32_t v = 0;
  // RS_BAD_ARGUMENT can mean a null pointer or a block that is not a value block; in both cases
  // the caller's variable is left alone.
  const int16_t st = read_value(handle, block, v);
  if (st == RS_OK) *value = v;
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL rf_increment(int32_t handle, uint8_t block, uint32_t amount) {
  return change_value(handle, block, amount, true);
}

VEXDRV_API int16_t VEXDRV_CALL rf_decrement(int32_t handle, uint8_t block, uint32_t amount) {
  return change_value(handle, block, amount, false);
}

VEXDRV_API int16_t VEXDRV_CALL rf_transfer(int32_t handle, uint8_t block) {
  return block_command(handle, kCmdTransfer, block);
}

VEXDRV_API int16_t VEXDRV_CALL rf_restore(int32_t handle, uint8_t block) {
  // Restore only loads the block into the card's register. An rf_transfer must follow to store it,
  // and naming a different block there copies the value.
  return block_command(handle, kCmdRestore, block);
}

VEXDRV_API int16_t VEXDRV_CALL rf_halt(int32_t handle) {
  return simple(handle, kCmdHalt);
}

// The reader knows no separate terminate command; it is a halt.
VEXDRV_API int16_t VEXDRV_CALL rf_terminal(int32_t handle) {
  return simple(handle, kCmdHalt);
}

VEXDRV_API int16_t VEXDRV_CALL rf_desele(int32_t handle) {
  return simple(handle, kCmdDeselect);
}

}  // extern "C"
