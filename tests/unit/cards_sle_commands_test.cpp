// SLE4442 and SLE4428 commands against a recording reader: the two byte
// orders, range checks, SLE4428 chunking and the card-kind probes.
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

struct Case {
  const char *name;
  std::function<int16_t(int32_t)> call;
  std::vector<const char *> payloads;  // empty: refused, nothing sent
  int16_t status = 0;
};

void run(const Case &c) {
  SCOPED_TRACE(c.name);
  RecordingReader r;
  EXPECT_EQ(c.call(r.handle()), c.status);
  std::vector<Bytes> want;
  for (const char *p : c.payloads) want.push_back(bytes(p));
  EXPECT_EQ(r.payloads, want);
}

uint8_t buf[2048];
const uint8_t kData[512] = {0x12, 0x34, 0x56};
const uint8_t kCode3[3] = {0xFF, 0xFF, 0xFF};
const uint8_t kCode2[2] = {0x12, 0x34};

TEST(SleCommands, Sle4442PayloadsAndRanges) {
  const Case cases[] = {
      {"read 250+6", [](int32_t h) { return sle4442_read(h, 250, 6, buf); }, {"C0 40 00 FA 06 00"}},
      {"read 250+7", [](int32_t h) { return sle4442_read(h, 250, 7, buf); }, {}, -19},
      {"read all 256", [](int32_t h) { return sle4442_read(h, 0, 256, buf); }, {"C0 40 00 00 00 01"}},
      {"read length 0 is sent",
       [](int32_t h) { return sle4442_read(h, 255, 0, buf); },
       {"C0 40 00 FF 00 00"}},
      {"write", [](int32_t h) { return sle4442_write(h, 0x20, 3, kData); }, {"C0 41 00 20 03 00 12 34 56"}},
      {"write past the end", [](int32_t h) { return sle4442_write(h, 255, 2, kData); }, {}, -19},
      {"check code", [](int32_t h) { return sle4442_pwd_check(h, kCode3); }, {"C0 42 00 FF FF FF"}},
      {"read security memory", [](int32_t h) { return sle4442_pwd_read(h, buf); }, {"C0 43 00"}},
      {"change code", [](int32_t h) { return sle4442_pwd_modify(h, kCode3); }, {"C0 44 00 FF FF FF"}},
      {"read protection",
       [](int32_t h) {
         uint8_t n;
         return sle4442_probit_read(h, &n, buf);
       },
       {"C0 45 00"}},
      {"protect 30+2",
       [](int32_t h) { return sle4442_probit_write(h, 30, 2, kData); },
       {"C0 46 00 1E 02 00 12 34"}},
      {"protect 30+3", [](int32_t h) { return sle4442_probit_write(h, 30, 3, kData); }, {}, -19},
      {"protect at 33", [](int32_t h) { return sle4442_probit_write(h, 33, 0, kData); }, {}, -19},
      {"read error counter", [](int32_t h) { return sle4442_errcount_read(h, buf); }, {"C0 47 00"}},
  };
  for (const auto &c : cases) run(c);
}

TEST(SleCommands, Sle4428PayloadsRangesAndChunks) {
  const Case cases[] = {
      {"read 0x0123+0x0105 in two chunks",
       [](int32_t h) { return sle4428_read(h, 0x0123, 0x0105, buf); },
       {"C0 85 00 23 01 01 00", "C0 85 00 23 02 00 05"}},
      {"read length 0", [](int32_t h) { return sle4428_read(h, 0, 0, buf); }, {}, -19},
      {"read length 1025", [](int32_t h) { return sle4428_read(h, 0, 1025, buf); }, {}, -19},
      {"read at 1024", [](int32_t h) { return sle4428_read(h, 1024, 1, buf); }, {}, -19},
      {"read 1000+24", [](int32_t h) { return sle4428_read(h, 1000, 24, buf); }, {"C0 85 00 E8 03 00 18"}},
      {"read 1000+25", [](int32_t h) { return sle4428_read(h, 1000, 25, buf); }, {}, -19},
      {"protection read of 300 addresses",
       [](int32_t h) { return sle4428_probit_readdata(h, 0, 300, buf); },
       {"C0 87 00 00 00 00 80", "C0 87 00 80 00 00 80", "C0 87 00 00 01 00 2C"}},
      {"protection read past the end",
       [](int32_t h) { return sle4428_probit_readdata(h, 1, 1024, buf); },
       {},
       -19},
      {"protect 2 bytes",
       [](int32_t h) { return sle4428_probit_writedata(h, 0x0302, 2, kData); },
       {"C0 88 00 02 03 00 02 12 34"}},
      {"check code", [](int32_t h) { return sle4428_pwd_check(h, kCode2); }, {"C0 84 00 12 34"}},
      {"change code", [](int32_t h) { return sle4428_pwd_modify(h, kCode2); }, {"C0 83 00 12 34"}},
  };
  for (const auto &c : cases) run(c);
}

TEST(SleCommands, Sle4428WriteCarriesEachChunksData) {
  RecordingReader r;
  uint8_t data[257];
  for (int i = 0; i < 257; ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(sle4428_write(r.handle(), 0x00FF, 257, data), 0);
  ASSERT_EQ(r.payloads.size(), 2u);
  Bytes first = bytes("C0 86 00 FF 00 01 00");
  first.insert(first.end(), data, data + 256);
  EXPECT_EQ(r.payloads[0], first);
  EXPECT_EQ(r.payloads[1], bytes("C0 86 00 FF 01 00 01 00"));
}

TEST(SleCommands, Sle4428ReadsLandAtChunkOffsets) {
  RecordingReader r;
  r.reply_ok(Bytes(256, 0xA1));
  r.reply_ok(Bytes(5, 0xB2));
  std::vector<uint8_t> data(0x0105 + 8, 0xEE);
  ASSERT_EQ(sle4428_read(r.handle(), 0x0123, 0x0105, data.data()), 0);
  EXPECT_EQ(data[0], 0xA1);
  EXPECT_EQ(data[255], 0xA1);
  EXPECT_EQ(data[256], 0xB2);
  EXPECT_EQ(data[260], 0xB2);
  EXPECT_EQ(data[261], 0xEE);

  r.reply_ok(Bytes(256, 0x01));
  r.reply_ok(Bytes(256, 0x02));
  r.reply_ok(Bytes(88, 0x03));
  std::vector<uint8_t> prot(700, 0xEE);
  ASSERT_EQ(sle4428_probit_readdata(r.handle(), 0, 300, prot.data()), 0);
  EXPECT_EQ(prot[255], 0x01);
  EXPECT_EQ(prot[256], 0x02);
  EXPECT_EQ(prot[512], 0x03);
  EXPECT_EQ(prot[599], 0x03);
  EXPECT_EQ(prot[600], 0xEE);
}

TEST(SleCommands, FirstFailingChunkEndsTheTransfer) {
  RecordingReader r;
  r.reply_status(0x0107);
  EXPECT_EQ(sle4428_write(r.handle(), 0, 512, kData), -0x0107);
  EXPECT_EQ(r.payloads.size(), 1u);

  // A failing second chunk keeps the first chunk's data and nothing more.
  r.reply_ok(Bytes(256, 0xA1));
  r.reply_status(0x0109);
  std::vector<uint8_t> data(512, 0xEE);
  EXPECT_EQ(sle4428_read(r.handle(), 0, 512, data.data()), -0x0109);
  EXPECT_EQ(data[0], 0xA1);
  EXPECT_EQ(data[256], 0xEE);
  EXPECT_EQ(r.payloads.size(), 3u);
}

// Replies longer than the areas: tests/unit/reply_area_test.cpp.
TEST(SleCommands, ProtectionBitsGiveTheirLength) {
  RecordingReader r;
  uint8_t data[8];
  uint8_t n = 0xEE;
  r.reply_ok(bytes("FF FF FF FF"));
  ASSERT_EQ(sle4442_probit_read(r.handle(), &n, data), 0);
  EXPECT_EQ(n, 4);
}

// The card-kind probes: a verification answer that names the kind decides;
// a refused or unknown one falls back to reading the bytes at address 6.
struct Probe {
  int16_t(VEXDRV_CALL *call)(int32_t, uint8_t *);
  const char *fallback;  // the read's payload
};
const Probe kIs42{sle4442_is42, "C0 40 00 06 02 00"};
const Probe kIs28{sle4428_is28, "C0 85 00 06 00 00 02"};

struct ProbeCase {
  const char *name;
  Probe probe;
  const char *verify;   // the verification reply; nullptr: refused (0110)
  const char *read;     // the fallback read's reply; nullptr: none asked for, or it fails
  uint16_t readStatus;  // the fallback read's failure, 0 for none
  int16_t status;
  uint8_t answer;
};

TEST(SleCommands, Probes) {
  const ProbeCase cases[] = {
      {"42: verify A2 13", kIs42, "A2 13", nullptr, 0, 0, 0},
      {"42: verify FF FF", kIs42, "FF FF", nullptr, 0, 0, 255},
      {"42: verify 92 23 (SLE4428)", kIs42, "92 23", nullptr, 0, 0, 1},
      {"42: fallback 88 15", kIs42, nullptr, "88 15", 0, 0, 0},
      {"42: fallback 92 23", kIs42, nullptr, "92 23", 0, 0, 1},
      {"42: an unknown verification pair also falls back", kIs42, "12 34", "A0 15", 0, 0, 0},
      {"42: the fallback read fails", kIs42, nullptr, nullptr, 0x0101, -0x0101, 1},
      {"28: verify 92 23", kIs28, "92 23", nullptr, 0, 0, 0},
      {"28: verify 81 13", kIs28, "81 13", nullptr, 0, 0, 0},
      {"28: verify A2 13 (SLE4442)", kIs28, "A2 13", nullptr, 0, 0, 1},
      {"28: verify FF FF", kIs28, "FF FF", nullptr, 0, 0, 1},
      {"28: fallback 92 23", kIs28, nullptr, "92 23", 0, 0, 0},
      {"28: fallback 81 15", kIs28, nullptr, "81 15", 0, 0, 1},
      {"28: the fallback read fails", kIs28, nullptr, nullptr, 0x0102, -0x0102, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    if (c.verify)
      r.reply_ok(bytes(c.verify));
    else
      r.reply_status(0x0110);
    const bool fallsBack = c.read || c.readStatus;
    if (c.read) r.reply_ok(bytes(c.read));
    if (c.readStatus) r.reply_status(c.readStatus);
    uint8_t answer = 0xEE;
    EXPECT_EQ(c.probe.call(r.handle(), &answer), c.status);
    EXPECT_EQ(answer, c.answer);
    std::vector<Bytes> want{bytes("C0 82 00")};
    if (fallsBack) want.push_back(bytes(c.probe.fallback));
    EXPECT_EQ(r.payloads, want);
  }
}

}  // namespace
