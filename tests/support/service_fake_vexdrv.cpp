/*
 * Simulates a card reader and PIN pad in memory, with results steered by the public fields a test
 * sets. Card access follows a fixed order: open_device gives the handle, rf_card selects the card,
 * rf_authentication_key unlocks one sector, and rf_read or rf_write then works inside that sector.
 * A step taken too early gets an error status, and opening or selecting again drops the earlier
 * authentication. Calls are logged before their checks, so refused ones show up in Calls() too.
 */
#include "service_fake_vexdrv.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace vexa_test {

namespace {
std::string Hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}
int SectorOf(int block) {
  // The first 128 blocks lie in sectors of 4, later ones in sectors of 16: block 63 is in sector
  // 15, block 128 in sector 32.
  return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}
}  // namespace

FakeVexdrv::FakeVexdrv() {
  for (auto &k : keyA) k.fill(0xFF);
}

// Text shorter than 16 bytes is padded with zeros and longer text is cut, so nothing of the old
// block remains.
void FakeVexdrv::SetBlock(int block, std::string_view bytes) {
  blocks[block].fill(0);
  std::memcpy(blocks[block].data(), bytes.data(), std::min<size_t>(bytes.size(), 16));
}

void FakeVexdrv::Record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy taken under the lock, so a test can look through it while other threads go on
// recording.
std::vector<std::string> FakeVexdrv::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeVexdrv::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

int32_t FakeVexdrv::open_device(int32_t port, int32_t baud) {
  Record("open_device(" + std::to_string(port) + "," + std::to_string(baud) + ")");
  if (!readerPresent) return 0;
  // inOp_ rises here and falls in close_device, so it counts opens not yet closed. Two opens with
  // no close between them raise maxConcurrentOps() to 2.
  const int now = ++inOp_;
  int prev = maxConcurrent_;
  // A failed exchange reloads prev, so the loop ends once this thread has stored its count or
  // another has stored one at least as high.
  while (now > prev && !maxConcurrent_.compare_exchange_weak(prev, now)) {
  }
  // Give a competing operation the chance to overlap, if nothing holds it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  openHandle_ = openResult;
  selected_ = false;
  authSector_ = -1;
  return openResult;
}

int16_t FakeVexdrv::close_device(int32_t handle) {
  Record("close_device(" + std::to_string(handle) + ")");
  // A wrong or already closed handle leaves before the decrement, so a repeated close cannot lower
  // inOp_ twice.
  if (!Open(handle)) return -1;
  openHandle_ = 0;
  --inOp_;
  return closeStatus;
}

int16_t FakeVexdrv::dev_beep(int32_t handle, uint8_t d, uint8_t i, uint8_t c) {
  Record("dev_beep(" + std::to_string(handle) + "," + std::to_string(d) + "," + std::to_string(i) + "," +
         std::to_string(c) + ")");
  return Open(handle) ? 0 : -19;
}

int16_t FakeVexdrv::asc_hex(const char *text, uint8_t *data, uint32_t length) {
  // The leading :: picks the library's function; without it this method would call itself.
  return ::asc_hex(text, data, length);
}

int16_t FakeVexdrv::rf_card(int32_t handle, uint8_t mode, uint8_t *snr) {
  Record("rf_card(" + std::to_string(mode) + ")");
  if (!Open(handle)) return -19;
  // A refused key sets refusedSinceSelect_, and a successful rf_card is what clears it. With
  // cardLostAfterRefusal on, selection therefore keeps failing, even after a new open_device.
  if (!cardPresent || (refusedSinceSelect_ && cardLostAfterRefusal)) return kNoCard;
  selected_ = true;
  refusedSinceSelect_ = false;
  authSector_ = -1;
  const uint8_t uid[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  std::memcpy(snr, uid, 4);
  return 0;
}

int16_t FakeVexdrv::rf_authentication_key(int32_t handle, uint8_t keymode, uint8_t block,
                                          const uint8_t *key) {
  Record("rf_authentication_key(" + std::to_string(keymode) + "," + std::to_string(block) + "," +
         Hex(key, 6) + ")");
  if (!Open(handle)) return -19;
  if (!selected_) return kNoCard;
  // The key is compared with key A of the block's sector whatever keymode says. authSector_ may
  // keep its old value on refusal, since rf_read and rf_write test selected_ as well.
  if (std::memcmp(key, keyA[SectorOf(block)].data(), 6) != 0) {
    selected_ = false;  // a refused authentication leaves the card unselected
    refusedSinceSelect_ = true;
    return kAuthFailed;
  }
  authSector_ = SectorOf(block);
  return 0;
}

int16_t FakeVexdrv::rf_read(int32_t handle, uint8_t block, uint8_t *data) {
  Record("rf_read(" + std::to_string(block) + ")");
  if (!Open(handle)) return -19;
  // Authentication covers a whole sector: after block 4, blocks 4 to 7 can be read, while block 8
  // needs a new one.
  if (!selected_ || authSector_ != SectorOf(block)) return kNotAuthenticated;
  std::memcpy(data, blocks[block % 64].data(), 16);
  return 0;
}

int16_t FakeVexdrv::rf_write(int32_t handle, uint8_t block, const uint8_t *data) {
  Record("rf_write(" + std::to_string(block) + "," + Hex(data, 16) + ")");
  if (!Open(handle)) return -19;
  // The forced status comes before the card checks, so it is returned even without authentication,
  // and the block stays unchanged.
  if (writeStatus != 0) return writeStatus;
  if (!selected_ || authSector_ != SectorOf(block)) return kNotAuthenticated;
  std::memcpy(blocks[block % 64].data(), data, 16);
  return 0;
}

int16_t FakeVexdrv::CloseCard(int32_t handle) {
  Record("CloseCard(" + std::to_string(handle) + ")");
  return Open(handle) ? 0 : -19;
}

void FakeVexdrv::set_kb_type(int32_t kbtype) {
  Record("set_kb_type(" + std::to_string(kbtype) + ")");
}
// openHandle_ is not touched here, so zq_kb_getpin still needs the handle that open_device gave.
int16_t FakeVexdrv::zq_kb_open(int32_t port, int32_t baud) {
  Record("zq_kb_open(" + std::to_string(port) + "," + std::to_string(baud) + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_close(int32_t handle) {
  Record("zq_kb_close(" + std::to_string(handle) + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_settimeout(int32_t, uint8_t seconds) {
  Record("zq_kb_settimeout(" + std::to_string(seconds) + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_setpasslen(int32_t, uint8_t length) {
  Record("zq_kb_setpasslen(" + std::to_string(length) + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_downloadmainkey(int32_t, int32_t algorithm, uint8_t mainkey, const char *keytext) {
  Record("zq_kb_downloadmainkey(" + std::to_string(algorithm) + "," + std::to_string(mainkey) + "," +
         keytext + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_downloaduserkey(int32_t, int32_t algorithm, uint8_t mainkey, uint8_t workkey,
                                          const char *keytext) {
  Record("zq_kb_downloaduserkey(" + std::to_string(algorithm) + "," + std::to_string(mainkey) + "," +
         std::to_string(workkey) + "," + keytext + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_activekey(int32_t, int32_t mainkey, int32_t workkey) {
  Record("zq_kb_activekey(" + std::to_string(mainkey) + "," + std::to_string(workkey) + ")");
  return 0;
}
int16_t FakeVexdrv::zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *out) {
  Record("zq_kb_getpin(" + std::to_string(prompt) + ")");
  if (!Open(handle)) return -19;
  // The wait comes before the status check, so a late failure can be played as well as a late PIN.
  if (pinDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pinDelayMs));
  if (pinStatus != 0) return pinStatus;
  // Just the PIN's own characters are copied, with no terminator: "123456" fills 6 bytes and
  // leaves the rest of out as the caller had it.
  std::memcpy(out, pin.data(), std::min<size_t>(pin.size(), 16));
  return 0;
}
int16_t FakeVexdrv::bind_serial_port(int32_t port, const char *path) {
  Record("bind_serial_port(" + std::to_string(port) + "," + path + ")");
  // Both lists grow together, so the same index in each belongs to one binding.
  boundPorts.push_back(port);
  boundPaths.push_back(path);
  return 0;
}

const char *FakeVexdrv::status_name(int16_t status) {
  return ::vexdrv_status_name(status);
}
const char *FakeVexdrv::status_text(int16_t status) {
  return ::vexdrv_status_text(status);
}

}  // namespace vexa_test
