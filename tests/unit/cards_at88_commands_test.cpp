// AT88SC102 commands against a recording reader: command bytes carrying the
// protection bit and the erase-counter mode, argument checks, erase check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::RecordingReader;

namespace {

uint8_t buf[100];
const uint8_t kCode[2] = {0xF0, 0xF1};
const uint8_t kPwd[6] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00};
const uint8_t kData[64] = {0x12, 0x34};

struct Case {
  const char *name;
  std::function<int16_t(int32_t)> call;
  const char *payload;  // nullptr: refused with -19, nothing sent
};

TEST(At88Commands, PayloadsAndArgumentChecks) {
  const Case cases[] = {
      {"identify", [](int32_t h) { return at88sc102_is102(h, buf); }, "C0 7B 00"},
      {"check code", [](int32_t h) { return at88sc102_pwd_check(h, kCode); }, "C0 60 00 F0 F1"},
      {"change code", [](int32_t h) { return at88sc102_pwd_modify(h, kCode); }, "C0 61 00 F0 F1"},
      {"read code", [](int32_t h) { return at88sc102_pwd_read(h, buf); }, "C0 62 00"},
      {"check erase pwd 1",
       [](int32_t h) {
         uint8_t p[6] = {1, 2, 3, 4, 5, 6};
         return at88sc102_ua1_epwd_check(h, p);
       },
       "C0 63 00 01 02 03 04 05 06"},
      {"check erase pwd 2", [](int32_t h) { return at88sc102_ua2_epwd_check(h, kPwd); },
       "C0 64 00 01 02 03 04 00 00"},
      {"change erase pwd 1", [](int32_t h) { return at88sc102_ua1_epwd_modify(h, kPwd); },
       "C0 65 00 01 02 03 04 00 00"},
      {"change erase pwd 2", [](int32_t h) { return at88sc102_ua2_epwd_modify(h, kPwd); },
       "C0 66 00 01 02 03 04 00 00"},
      {"read erase pwd 1", [](int32_t h) { return at88sc102_ua1_epwd_read(h, buf); }, "C0 67 00"},
      {"read erase pwd 2", [](int32_t h) { return at88sc102_ua2_epwd_read(h, buf); }, "C0 68 00"},
      {"attempt counter", [](int32_t h) { return at88sc102_pwd_errorcount(h, buf); }, "C0 69 00"},
      {"zone 2 erase counter", [](int32_t h) { return at88sc102_ua2_fusecount(h, buf); }, "C0 6A 00"},
      {"clear bit 1", [](int32_t h) { return at88sc102_probit_clr(h, 1); }, "C0 6B 00"},
      {"clear bit 2", [](int32_t h) { return at88sc102_probit_clr(h, 2); }, "C0 6C 00"},
      {"clear bit 3", [](int32_t h) { return at88sc102_probit_clr(h, 3); }, "C0 6D 00"},
      {"clear bit 4", [](int32_t h) { return at88sc102_probit_clr(h, 4); }, "C0 6E 00"},
      {"clear bit 0", [](int32_t h) { return at88sc102_probit_clr(h, 0); }, nullptr},
      {"clear bit 5", [](int32_t h) { return at88sc102_probit_clr(h, 5); }, nullptr},
      {"read zone 1 at 63+64", [](int32_t h) { return at88sc102_ua1_readdata(h, 63, 64, buf); },
       "C0 6F 00 3F 40"},
      {"read zone 2", [](int32_t h) { return at88sc102_ua2_readdata(h, 0, 1, buf); }, "C0 70 00 00 01"},
      {"read at 64", [](int32_t h) { return at88sc102_ua1_readdata(h, 64, 1, buf); }, nullptr},
      {"read 65", [](int32_t h) { return at88sc102_ua2_readdata(h, 0, 65, buf); }, nullptr},
      {"read 0", [](int32_t h) { return at88sc102_ua1_readdata(h, 0, 0, buf); }, nullptr},
      {"write zone 1", [](int32_t h) { return at88sc102_ua1_modifydata(h, 1, 2, kData); },
       "C0 76 00 01 02 12 34"},
      {"write zone 2, EC off", [](int32_t h) { return at88sc102_ua2_modifydata(h, 1, 0, 2, kData); },
       "C0 77 00 00 02 12 34"},
      {"write zone 2, EC on", [](int32_t h) { return at88sc102_ua2_modifydata(h, 2, 0, 2, kData); },
       "C0 78 00 00 02 12 34"},
      {"write mode 0", [](int32_t h) { return at88sc102_ua2_modifydata(h, 0, 0, 2, kData); }, nullptr},
      {"write mode 3", [](int32_t h) { return at88sc102_ua2_modifydata(h, 3, 0, 2, kData); }, nullptr},
      {"write zone 1 length 65", [](int32_t h) { return at88sc102_ua1_modifydata(h, 0, 65, kData); },
       nullptr},
      {"erase mode 0", [](int32_t h) { return at88sc102_ua2_clrdata(h, 0); }, nullptr},
      {"erase mode 3", [](int32_t h) { return at88sc102_ua2_clrdata(h, 3); }, nullptr},
      {"simulate fuse", [](int32_t h) { return at88sc102_Anafuse(h); }, "C0 74 00"},
      {"cancel simulated fuse", [](int32_t h) { return at88sc102_Anafuse_cancel(h); }, "C0 75 00"},
      {"issuer fuse", [](int32_t h) { return at88sc102_fuse_issuerfuse(h); }, "C0 79 00"},
      {"EC2EN fuse", [](int32_t h) { return at88sc102_fuse_ec2enfuse(h); }, "C0 7A 00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    r.reply_ok({0x00});  // the counters need a byte; the rest ignore it
    EXPECT_EQ(c.call(r.handle()), c.payload ? 0 : -19);
    std::vector<Bytes> want;
    if (c.payload) want.push_back(bytes(c.payload));
    EXPECT_EQ(r.payloads, want);
  }
}

TEST(At88Commands, EraseReadsTheZoneBack) {
  Bytes blank(64, 0xFF);
  Bytes one_fe = blank;
  one_fe[40] = 0xFE;
  struct C {
    const char *name;
    std::function<int16_t(int32_t)> call;
    bool erase_fails;
    bool read_fails;
    Bytes read_back;
    int16_t status;
    std::vector<const char *> payloads;
  };
  const C cases[] = {
      {"zone 2 EC off",
       [](int32_t h) { return at88sc102_ua2_clrdata(h, 1); },
       false,
       false,
       blank,
       0,
       {"C0 72 00", "C0 70 00 00 40"}},
      {"zone 2 EC on",
       [](int32_t h) { return at88sc102_ua2_clrdata(h, 2); },
       false,
       false,
       blank,
       0,
       {"C0 73 00", "C0 70 00 00 40"}},
      {"zone 1",
       [](int32_t h) { return at88sc102_ua1_clrdata(h); },
       false,
       false,
       blank,
       0,
       {"C0 71 00", "C0 6F 00 00 40"}},
      {"one byte FE",
       [](int32_t h) { return at88sc102_ua1_clrdata(h); },
       false,
       false,
       one_fe,
       -52,
       {"C0 71 00", "C0 6F 00 00 40"}},
      {"short read-back",
       [](int32_t h) { return at88sc102_ua1_clrdata(h); },
       false,
       false,
       Bytes(63, 0xFF),
       -52,
       {"C0 71 00", "C0 6F 00 00 40"}},
      {"erase refused",
       [](int32_t h) { return at88sc102_ua2_clrdata(h, 1); },
       true,
       false,
       blank,
       -0x0107,
       {"C0 72 00"}},
      {"read-back fails",
       [](int32_t h) { return at88sc102_ua2_clrdata(h, 2); },
       false,
       true,
       blank,
       -0x0107,
       {"C0 73 00", "C0 70 00 00 40"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    if (c.erase_fails)
      r.reply_status(0x0107);
    else
      r.reply_ok();
    if (c.read_fails)
      r.reply_status(0x0107);
    else
      r.reply_ok(c.read_back);
    EXPECT_EQ(c.call(r.handle()), c.status);
    std::vector<Bytes> want;
    for (const char *p : c.payloads) want.push_back(bytes(p));
    EXPECT_EQ(r.payloads, want);
  }
}

TEST(At88Commands, CountersAndPasswordReplies) {
  RecordingReader r;
  uint8_t count = 0xEE;
  r.reply_ok(bytes("03 07 09"));
  ASSERT_EQ(at88sc102_pwd_errorcount(r.handle(), &count), 0);
  EXPECT_EQ(count, 3);
  r.reply_ok(bytes("80"));
  ASSERT_EQ(at88sc102_ua2_fusecount(r.handle(), &count), 0);
  EXPECT_EQ(count, 0x80);
  // No byte, no count: not a success that reports a made-up 0.
  r.reply_ok();
  EXPECT_EQ(at88sc102_pwd_errorcount(r.handle(), &count), RS_FAILED);
  EXPECT_EQ(count, 0x80);

  uint8_t pwd[6] = {1, 2, 3, 4, 5, 6};
  r.reply_ok();
  ASSERT_EQ(at88sc102_ua1_epwd_check(r.handle(), pwd), 0);
  EXPECT_EQ(Bytes(pwd, pwd + 6), bytes("01 02 03 04 05 06"));
  r.reply_ok(bytes("AA BB CC DD EE FF"));
  ASSERT_EQ(at88sc102_ua1_epwd_check(r.handle(), pwd), 0);
  EXPECT_EQ(Bytes(pwd, pwd + 6), bytes("AA BB CC DD EE FF"));
  // A seventh byte: tests/unit/reply_area_test.cpp.
  r.reply_status(0x0107);
  EXPECT_EQ(at88sc102_ua1_epwd_check(r.handle(), pwd), -0x0107);
  EXPECT_EQ(Bytes(pwd, pwd + 6), bytes("AA BB CC DD EE FF"));

  uint8_t data[64];
  std::memset(data, 0xEE, sizeof data);
  r.reply_ok(bytes("11 22"));
  ASSERT_EQ(at88sc102_ua2_readdata(r.handle(), 0, 2, data), 0);
  EXPECT_EQ(data[1], 0x22);
  EXPECT_EQ(data[2], 0xEE);
}

}  // namespace
