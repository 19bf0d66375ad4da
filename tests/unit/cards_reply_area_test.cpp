// Every output area of a fixed size, family by family: a reply one byte
// longer than the area is refused (RS_FRAME_TOO_LONG) with the area and the
// length output untouched or zero; a reply that just fits is copied whole and
// nothing is written past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "cards/pinpad.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::Bytes;
using vexa_test::RecordingReader;

namespace {

constexpr uint8_t kUntouched = 0xEE;
constexpr uint32_t kNoLength = 0xFFFFFFFF;

struct AreaCase {
  const char *name;
  size_t fits;     // the longest reply the area takes
  size_t written;  // bytes written for that reply (a hex text: two digits a byte and its NUL)
  bool hasLength;  // a length output: 0 after a refusal, `fits` after a copy
  int16_t (*call)(int32_t handle, uint8_t *area, uint32_t &length);
  void (*prepare)(int32_t handle);  // nullptr: nothing to set up
};

char *Text(uint8_t *area) {
  return reinterpret_cast<char *>(area);
}

const uint8_t kApdu[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
const Bytes kPassThrough(997, 0x42);

const AreaCase kCases[] = {
    {"sle4442_read", 2, 2, false, [](int32_t h, uint8_t *a, uint32_t &) { return sle4442_read(h, 0, 2, a); },
     nullptr},
    {"sle4428_read", 2, 2, false, [](int32_t h, uint8_t *a, uint32_t &) { return sle4428_read(h, 0, 2, a); },
     nullptr},
    {"sle4428_probit_readdata: two bytes an address", 4, 4, false,
     [](int32_t h, uint8_t *a, uint32_t &) { return sle4428_probit_readdata(h, 0, 2, a); }, nullptr},
    {"sle4442_pwd_read", 100, 100, false,
     [](int32_t h, uint8_t *a, uint32_t &) { return sle4442_pwd_read(h, a); }, nullptr},
    {"at88sc102_ua1_epwd_check: the reply goes back into the 6-byte password", 6, 6, false,
     [](int32_t h, uint8_t *a, uint32_t &) { return at88sc102_ua1_epwd_check(h, a); }, nullptr},
    {"at88sc102_ua2_readdata", 2, 2, false,
     [](int32_t h, uint8_t *a, uint32_t &) { return at88sc102_ua2_readdata(h, 0, 2, a); }, nullptr},
    {"ICC_PowerOn", 100, 100, true,
     [](int32_t h, uint8_t *a, uint32_t &len) {
       uint8_t n = 0xEE;
       const int16_t s = ICC_PowerOn(h, 0, a, &n);
       len = n;
       return s;
     },
     nullptr},
    {"ICC_CommandExchange", 1000, 1000, true,
     [](int32_t h, uint8_t *a, uint32_t &len) {
       uint16_t n = 0xEEEE;
       const int16_t s = ICC_CommandExchange(h, 0, kApdu, 5, a, &n);
       len = n;
       return s;
     },
     nullptr},
    {"ICC_CommandExchange_hex", 300, 601, false,
     [](int32_t h, uint8_t *a, uint32_t &) { return ICC_CommandExchange_hex(h, 0, "00B0000000", Text(a)); },
     nullptr},
    {"ds_command_trn", 1000, 1000, true,
     [](int32_t h, uint8_t *a, uint32_t &len) {
       uint16_t n = 0xEEEE;
       const int16_t s = ds_command_trn(h, kPassThrough.data(), 997, a, &n);
       len = n;
       return s;
     },
     nullptr},
    {"Get_CARD_ID", 20, 20, false, [](int32_t h, uint8_t *a, uint32_t &) { return Get_CARD_ID(h, a); },
     nullptr},
    {"Get_CARD_ID_hex", 20, 41, false,
     [](int32_t h, uint8_t *a, uint32_t &) { return Get_CARD_ID_hex(h, Text(a)); }, nullptr},
    {"nt_record", 300, 300, false, [](int32_t h, uint8_t *a, uint32_t &) { return nt_record(h, 1, a); },
     nullptr},
    {"zq_kb_getpin", 16, 16, false, [](int32_t h, uint8_t *a, uint32_t &) { return zq_kb_getpin(h, 1, a); },
     [](int32_t h) {
       vexdrv::reset_pinpad_state();
       zq_kb_settimeout(h, 20);
       zq_kb_setpasslen(h, 6);
     }},
};

TEST(ReplyArea, ALongerReplyIsRefusedAndOneThatFitsIsCopiedWhole) {
  for (const AreaCase &c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    if (c.prepare) c.prepare(r.handle());
    std::array<uint8_t, 2048> area;
    area.fill(kUntouched);
    uint32_t length = kNoLength;

    r.reply_ok(Bytes(c.fits + 1, 0x5A));
    EXPECT_EQ(c.call(r.handle(), area.data(), length), RS_FRAME_TOO_LONG);
    EXPECT_EQ(std::count(area.begin(), area.end(), kUntouched), static_cast<long>(area.size()));
    if (c.hasLength) {
      EXPECT_EQ(length, 0u);
    }

    r.reply_ok(Bytes(c.fits, 0x5A));
    length = kNoLength;
    ASSERT_EQ(c.call(r.handle(), area.data(), length), 0);
    EXPECT_NE(area[0], kUntouched);
    EXPECT_NE(area[c.written - 1], kUntouched);
    EXPECT_EQ(std::count(area.begin() + static_cast<long>(c.written), area.end(), kUntouched),
              static_cast<long>(area.size() - c.written));
    if (c.hasLength) {
      EXPECT_EQ(length, c.fits);
    }
  }
}

}  // namespace
