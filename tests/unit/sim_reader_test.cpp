// The virtual reader's own commands, the contact slot dispatch, the LCD
// frame buffer and the frame assembler.
#include <gtest/gtest.h>
#include <zlib.h>

#include "sim/frame_codec.h"
#include "sim/virtual_reader.h"

namespace {

using vexsim::Bytes;
namespace sw = vexsim::sw;

// Drives the virtual reader through execute() with raw command payloads and compares complete
// replies, then feeds byte streams to the frame assembler. A reply is a status word, high byte
// first, a third header byte, then data; ok() and fail() build the expected ones with that third
// byte 0. Commands within a test share one reader, so their order matters: later checks read what
// earlier commands left behind, such as stored bytes, a selected type or lit pixels. The fault
// tests put a fault in first and then watch which reply it strikes.
Bytes ok(Bytes data = {}) {
  Bytes r = {0, 0, 0};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
// Splits the status word high byte first, so 0x0112 becomes 01 12 00. Comparing with this also
// proves that the failing reply carries no data, since any extra byte would make the payloads
// differ.
Bytes fail(uint16_t s) {
  return {uint8_t(s >> 8), uint8_t(s & 0xFF), 0};
}

TEST(ReaderCommands, TableOfSimpleCommands) {
  struct Case {
    Bytes cmd, reply;
  } cases[] = {
      {{0x00, 0x02, 0x00, 3, 20, 10}, ok()},
      {{0x00, 0x02, 0x00, 3}, fail(sw::kBadLength)},
      {{0x00, 0x03, 0x00, 0xC0}, ok()},
      {{0x00, 0x04, 0x00, 5}, fail(sw::kBadParameter)},
      {{0x00, 0x07, 0x00}, ok({0x01})},  // slot empty
      {{0x00, 0x09, 0x00, 21}, fail(sw::kBadParameter)},
      {{0x00, 0x13, 0x00}, ok({0x00})},
      {{0x00, 0x14, 0x00, 7}, ok({0x00})},
      {{0x00, 0x10, 0x00}, fail(sw::kNoCard)},  // nothing at the mouth
      {{0x00, 0x12, 0x00, 1, 5}, ok()},
      {{0x00, 0x7F, 0x00}, fail(sw::kUnknownCommand)},
      {{0xD0, 0x03, 0x00, 2, 1, 0, 0}, fail(sw::kNotReady)},  // record unit closed
      {{0xC8, 0x01, 0x00}, ok({0x24, 0x01, 0xA5, 0x5A})},
      {{0xC8, 0x00, 0x00, 0xAA}, ok({0xAA, 0x90, 0x00})},
      {{0xC3, 0x31, 0x00, 0x00, 0x84}, fail(sw::kNoCard)},
      {{0xC0, 0x3F, 0x00, 0x05}, ok()},  // contact_select works on an empty slot
      {{0x77, 0x01, 0x00}, fail(sw::kUnknownCommand)},
      {{0x00, 0x01}, fail(sw::kBadLength)},
      {{}, fail(sw::kBadLength)},
  };
  // One reader runs all rows in order, so a row can affect the rows and checks after it. The slot
  // stays empty throughout, which the no-card rows depend on.
  vexsim::VirtualReader r;
  for (const auto &c : cases) EXPECT_EQ(r.execute(c.cmd).payload, c.reply) << testing::PrintToString(c.cmd);
  // Two rows send the beep command, but the one cut short after its count is refused and must not
  // add a beep. That leaves the single entry from the first row, with count 3.
  EXPECT_EQ(r.units().beeps.size(), 1u);
  EXPECT_EQ(r.units().beeps[0].count, 3);
  EXPECT_EQ(r.units().led, 0xC0);
  EXPECT_EQ(r.selected_contact_type(), 5);
  // Refused commands are recorded too, even the empty one, so the number of recorded frames equals
  // the number of rows.
  EXPECT_EQ(r.frames().size(), std::size(cases));
}

TEST(ReaderCommands, VersionSerialNumberAndBaud) {
  vexsim::VirtualReader r;
  const std::string v = "Vexa VX-300 virtual reader 1.0";  // what the simulator tells a host
  EXPECT_EQ(r.execute(Bytes{0, 1, 0}).payload, ok(Bytes(v.begin(), v.end())));
  Bytes w = {0x00, 0x08, 0x00, 0x14, 0xAA, 0xBB, 0xCC};
  // Four header bytes plus the 20 that the length byte 0x14 announces make 24. The resize fills
  // the field behind AA BB CC with zeros.
  w.resize(24, 0);
  EXPECT_EQ(r.execute(w).payload, ok());
  // Asks for the first 4 bytes of the stored field: three written values and the first zero of the
  // padding.
  EXPECT_EQ(r.execute(Bytes{0, 9, 0, 4}).payload, ok({0xAA, 0xBB, 0xCC, 0x00}));
  EXPECT_EQ(r.execute(Bytes{0, 8, 0, 0x14, 1}).payload, fail(sw::kBadLength));  // field is always 20 bytes
  EXPECT_EQ(r.execute(Bytes{0, 4, 0, 2}).payload, ok());
  // The new rate is only noted as pending here. The command carries an index, which baud_rate()
  // turns into bits per second: 2 gives 38400.
  EXPECT_EQ(r.units().pending_baud, 2);
  EXPECT_EQ(vexsim::ReaderUnits::baud_rate(2), 38400u);
}

TEST(ReaderCommands, EepromIsWordAddressed) {
  vexsim::VirtualReader r;
  EXPECT_EQ(r.execute(Bytes{0, 0x0A, 0, 1, 0, 4, 1, 2, 3, 4}).payload, ok());  // word 1 = byte 2
  // Reading 8 bytes from word 0 shows both edges of the write: bytes 2 to 5 hold the data, while
  // the untouched bytes around them read as FF.
  EXPECT_EQ(r.execute(Bytes{0, 0x0B, 0, 0, 0, 8}).payload, ok({0xFF, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF}));
  // The length field says 4 but only two data bytes follow, so the command is refused.
  EXPECT_EQ(r.execute(Bytes{0, 0x0A, 0, 1, 0, 4, 1, 2}).payload, fail(sw::kBadLength));
  EXPECT_EQ(r.execute(Bytes{0, 0x0B, 0, 255, 0, 4}).payload, fail(sw::kBadAddress));  // 510 + 4 > 512
  // 510 + 2 is exactly 512, so the last word can still be read. Together with the refusal above
  // this pins the limit to the byte.
  EXPECT_EQ(r.execute(Bytes{0, 0x0B, 0, 255, 0, 2}).payload, ok({0xFF, 0xFF}));
}

// A minimal contact card for the dispatch test.
class ProbeCard : public vexsim::ContactCard {
 public:
  std::string_view kind() const override { return "probe"; }
  // The answer repeats both arguments, so a test can read from the reply how the reader split its
  // power-on parameter.
  vexsim::CardReply power_on(bool warm, uint8_t baud) override {
    on_ = true;
    return vexsim::CardReply::ok({0x3B, uint8_t(warm), baud});
  }
  void power_off() override { on_ = false; }
  bool powered() const override { return on_; }
  // Echoes the command, p3 and the remaining bytes in that order. The reply therefore shows what
  // the reader passed on: after class C5 is taken off, 31 00 00 84 comes back whole.
  vexsim::CardReply execute(uint8_t cmd, uint8_t p3, std::span<const uint8_t> p) override {
    Bytes r = {cmd, p3};
    r.insert(r.end(), p.begin(), p.end());
    return vexsim::CardReply::ok(r);
  }
  void select_type(uint8_t t) override { type = t; }
  Bytes save_image() const override { return {}; }
  bool load_image(std::span<const uint8_t>) override { return true; }
  std::string describe() const override { return "probe"; }
  // Public so that a test can look at the last selected type through its own pointer to the card.
  uint8_t type = 0;

 private:
  bool on_ = false;
};

TEST(ReaderContactSlots, DispatchByClassAndCommand) {
  vexsim::VirtualReader r;
  // Sent while slot 0 is still empty; the reader has to remember the type until a card arrives.
  r.execute(Bytes{0xC0, 0x3F, 0x00, 0x05});
  auto card = std::make_unique<ProbeCard>();
  // Ownership moves into the reader on insertion, so the test keeps a plain pointer. It may be
  // used only while the card sits in slot 0, not after the removal below.
  ProbeCard *probe = card.get();
  r.insert_contact(0, std::move(card));
  EXPECT_EQ(probe->type, 5);  // the selection made before insertion reaches the card
  EXPECT_EQ(r.execute(Bytes{0, 7, 0}).payload, ok({0x00}));
  // The parameter byte 31 reaches the card as two values, warm = 1 and baud = 30. The SAM case
  // below sends 00 and gets 0 for both.
  EXPECT_EQ(r.execute(Bytes{0xC0, 0x30, 0x31}).payload, ok({0x3B, 1, 0x30}));
  // The slot state has three values in this test: 01 for an empty slot, 00 for a card without
  // power and 02 for a powered one.
  EXPECT_EQ(r.execute(Bytes{0, 7, 0}).payload, ok({0x02}));
  EXPECT_EQ(r.execute(Bytes{0xC0, 0x82, 0x00}).payload, ok({0x82, 0x00}));
  EXPECT_EQ(r.execute(Bytes{0xC0, 0x32, 0x00}).payload, ok());
  EXPECT_FALSE(probe->powered());
  // The class byte picks the slot: C0 is slot 0, C2 slot 1 among the SAMs and C5 slot 4. A card in
  // slot 4 must not answer for slot 1.
  r.insert_contact(4, std::make_unique<ProbeCard>());
  EXPECT_EQ(r.execute(Bytes{0xC5, 0x30, 0x00}).payload, ok({0x3B, 0, 0}));  // SAM 4
  EXPECT_EQ(r.execute(Bytes{0xC5, 0x31, 0x00, 0x00, 0x84}).payload, ok({0x31, 0x00, 0x00, 0x84}));
  EXPECT_EQ(r.execute(Bytes{0xC2, 0x30, 0x00}).payload, fail(sw::kNoCard));  // SAM 1 empty
  EXPECT_NE(r.remove_contact(0), nullptr);
  EXPECT_EQ(r.execute(Bytes{0, 7, 0}).payload, ok({0x01}));
}

TEST(ReaderLcd, CellsLandWhereTheCommandSays) {
  vexsim::VirtualReader r;
  // The last two bytes are the text row and column. A cell is 8 pixels wide and 16 high, one byte
  // per pixel row, so row 1, column 15 starts at x = 15 * 8 = 120 and y = 1 * 16 = 16.
  Bytes cmd = {0x00, 0x0C, 0x00, 0x00, 1, 15};
  Bytes cell(16, 0);
  cell[0] = 0x80;   // row 0, column 0 of the cell
  cell[15] = 0x01;  // row 15, column 7
  cmd.insert(cmd.end(), cell.begin(), cell.end());
  EXPECT_EQ(r.execute(cmd).payload, ok());
  EXPECT_TRUE(r.lcd().pixel(120, 16));
  // The opposite corner of the cell: x = 120 + 7 and y = 16 + 15, which is also the last column of
  // the display.
  EXPECT_TRUE(r.lcd().pixel(127, 31));
  EXPECT_FALSE(r.lcd().pixel(121, 16));
  const std::string art = r.lcd().text_art();
  // Only the two pixels checked above may be set, so a stray or mirrored dot anywhere else shows
  // up here.
  EXPECT_EQ(std::count(art.begin(), art.end(), '#'), 2);
  // Framed lines of 128 pixels; pixel (x, y) is character x + 1 of line y + 1.
  const size_t line = 128 + 3;
  // 64 pixel rows and two border lines make 66 lines; each has 128 pixels, two border characters
  // and a line break, 131 in all.
  ASSERT_EQ(art.size(), line * 66);
  EXPECT_EQ(art.substr(0, line), "+" + std::string(128, '-') + "+\n");
  EXPECT_EQ(art.substr(line * 65), art.substr(0, line));
  EXPECT_EQ(art.substr(line * 17, 2) + art.substr(line * 17 + 120, 11), "|..#" + std::string(7, '.') + "|\n");
  EXPECT_EQ(art[line * 32 + 128], '#');
  // Two cells from column 15 would run off the display.
  cmd[5] = 15;
  // The payload now holds 32 bytes of cell data, so its length is right for two cells and the
  // refusal comes from the position: columns run from 0 to 15.
  cmd.insert(cmd.end(), cell.begin(), cell.end());
  EXPECT_EQ(r.execute(cmd).payload, fail(sw::kBadParameter));
  // Row 4 would start at y = 64, one past the last pixel row. The bad row is reported although no
  // cell data follows.
  EXPECT_EQ(r.execute(Bytes{0x00, 0x0C, 0x00, 0x00, 4, 0}).payload, fail(sw::kBadParameter));
  // The position is valid here, but a single data byte is not a whole 16-byte cell.
  EXPECT_EQ(r.execute(Bytes{0x00, 0x0C, 0x00, 0x00, 0, 0, 1}).payload, fail(sw::kBadLength));

  const std::string pbm = r.lcd().pbm();
  ASSERT_EQ(pbm.substr(0, 10), "P4\n128 64\n");
  // The header takes 10 bytes, and each of the 64 rows packs 128 pixels into 16 bytes.
  EXPECT_EQ(pbm.size(), 10u + 16 * 64);
  // Row 16 starts at 16 * 16 and x = 120 falls in byte 15 as its highest bit. In this format a set
  // bit is black.
  EXPECT_EQ(static_cast<uint8_t>(pbm[10 + 16 * 16 + 15]), 0x80);  // pixel (120, 16)

  const Bytes png = r.lcd().png();
  // The 8-byte signature and the 25-byte IHDR chunk fill bytes 0 to 32, so the IDAT chunk's length
  // is expected at 33, its type at 37 and its data at 41.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  // Inflate IDAT and check the same pixel (black = 0 bit in the greyscale image).
  const size_t idat_len = size_t(png[33]) << 24 | size_t(png[34]) << 16 | size_t(png[35]) << 8 | png[36];
  ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
  // At one bit per pixel a row takes 16 bytes, and PNG puts a filter byte before each row, hence
  // 17.
  Bytes raw(64 * 17);
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_len, png.data() + 41, static_cast<uLong>(idat_len)), Z_OK);
  EXPECT_EQ(raw_len, 64u * 17);
  // Skips 16 rows and the filter byte to reach the same byte 15. The dot is black, a 0 bit here,
  // so the value is the inverse of the PBM byte 0x80.
  EXPECT_EQ(raw[16 * 17 + 1 + 15], 0x7F);

  EXPECT_EQ(r.execute(Bytes{0x00, 0x0D, 0x00}).payload, ok());
  EXPECT_TRUE(r.lcd().blank());
}

TEST(FrameAssembler, FindsFramesTheWayAReaderDoes) {
  const Bytes payload = {0x00, 0x01, 0x00};
  const Bytes frame = vexsim::encode_frame(payload);
  // Start byte 02, payload length high byte first, the payload, the XOR of the payload (00 ^ 01 ^
  // 00 = 01) and the end byte 03.
  EXPECT_EQ(frame, (Bytes{0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x03}));
  vexsim::FrameAssembler a;
  Bytes stream = {0xFF, 0x13};  // noise before the start byte is skipped
  stream.insert(stream.end(), frame.begin(), frame.end());
  Bytes bad_end = frame;
  bad_end.back() = 0x04;  // dropped
  stream.insert(stream.end(), bad_end.begin(), bad_end.end());
  Bytes bad_check = frame;
  // Index 6 is the check byte: one start byte, two length bytes and three payload bytes come
  // before it. Start, length and end stay valid.
  bad_check[6] ^= 0x01;  // reported, check_ok false
  stream.insert(stream.end(), bad_check.begin(), bad_check.end());
  stream.insert(stream.end(), {0x02, 0xFF, 0xFF});  // longer than any frame: dropped
  stream.insert(stream.end(), frame.begin(), frame.end());
  std::vector<vexsim::Frame> got;
  for (uint8_t b : stream)
    for (auto &f : a.push(b)) got.push_back(std::move(f));
  // Five attempts go in and three frames come out: the wrong end byte and the impossible length
  // vanish, while the wrong check byte is passed on with its flag cleared so that the reader can
  // answer it.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].check_ok);
  EXPECT_EQ(got[0].payload, payload);
  EXPECT_FALSE(got[1].check_ok);
  EXPECT_TRUE(got[2].check_ok);
  vexsim::VirtualReader r;
  EXPECT_EQ(r.execute(got[1]).payload, fail(sw::kBadFrame));
  EXPECT_TRUE(r.frames().empty());  // a bad frame carries no command out
}

TEST(FrameAssembler, AFalseStartByteGivesWayToTheFrameBehindIt) {
  const Bytes frame = vexsim::encode_frame(Bytes{0x00, 0x01, 0x00});
  // Takes the stray bytes by value and appends the good frame, so each stream is noise followed by
  // the same frame.
  auto with = [&](Bytes head) {
    head.insert(head.end(), frame.begin(), frame.end());
    return head;
  };
  struct Case {
    const char *name;
    Bytes stream;
    // Without a pause the assembler has to keep waiting, since the bytes may still grow into a
    // long frame. With two stray start bytes the first claims 0x0202 bytes and the second 0x0200,
    // so the pause has to discard both candidates before the real frame is found.
    bool pause_after;  // the line goes quiet after the stream
    size_t frames;
  };
  const Case cases[] = {
      // The stray 02 reads 02 00 as its length: only the pause shows it was none.
      {"stray start byte, then a pause", with({0x02}), true, 1},
      {"stray start byte, no pause yet", with({0x02}), false, 0},
      // 02 00 05 takes five bytes of the frame, then fails on its end byte.
      {"false frame ends in the real one", with({0x02, 0x00, 0x05}), false, 1},
      {"length beyond any frame", with({0x02, 0xFF, 0xFF}), false, 1},
      {"two stray start bytes", with({0x02, 0x02}), true, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vexsim::FrameAssembler a;
    std::vector<vexsim::Frame> got;
    for (uint8_t b : c.stream)
      for (auto &f : a.push(b)) got.push_back(std::move(f));
    if (c.pause_after)
      for (auto &f : a.flush()) got.push_back(std::move(f));
    ASSERT_EQ(got.size(), c.frames);
    if (c.frames) {
      EXPECT_EQ(got[0].payload, (Bytes{0x00, 0x01, 0x00}));
      EXPECT_TRUE(got[0].check_ok);
      // Nothing may be left over after the frame, or it would be taken as the beginning of the
      // next one.
      EXPECT_TRUE(a.idle());
    }
  }
}

TEST(ReaderFaults, AMalformedReplyOnceOnRequest) {
  struct Case {
    const char *name;
    // The rows give the kind, a status word and a third header byte. A status of 0 means none was
    // given: a command that would succeed then gets 0112, and one that fails keeps its own status.
    vexsim::ReplyFault fault;
    Bytes command, reply;
  };
  const Case cases[] = {
      {"failed status with the command's data",
       {vexsim::ReplyFault::failed_with_data, 0, 0},
       {0x00, 0x07, 0x00},
       {0x01, 0x12, 0x00, 0x01}},
      {"failure keeps its own status and gains data",
       {vexsim::ReplyFault::failed_with_data, 0, 0},
       {0xC1, 0x40, 0x00, 0x00},
       {0x01, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}},
      {"given status with data",
       {vexsim::ReplyFault::failed_with_data, 0x6A82, 0},
       {0x00, 0x07, 0x00},
       {0x6A, 0x82, 0x00, 0x01}},
      {"third header byte",
       {vexsim::ReplyFault::third_byte, 0, 0xA5},
       {0x00, 0x07, 0x00},
       {0, 0, 0xA5, 0x01}},
      {"status word above 8000",
       {vexsim::ReplyFault::status_word, 0x9000, 0},
       {0x00, 0x07, 0x00},
       {0x90, 0x00, 0x00, 0x01}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vexsim::VirtualReader r;
    // The fault waits in the reader and is used up by the next reply; the second command below
    // must get the normal answer.
    r.inject(c.fault);
    EXPECT_EQ(r.execute(c.command).payload, c.reply);
    EXPECT_EQ(r.execute(Bytes{0x00, 0x07, 0x00}).payload, ok({0x01}));  // once only
  }
}

TEST(ReaderFaults, LateOrCutReplyOnceAfterTheGivenNumberOfReplies) {
  // The meaning of count depends on the kind: milliseconds of delay for a late reply, bytes to
  // take off the end for a cut one. skip is the number of replies that pass untouched first.
  vexsim::ReplyFault late{vexsim::ReplyFault::late};
  late.count = 6000;
  late.skip = 2;
  vexsim::ReplyFault cut{vexsim::ReplyFault::cut};
  cut.count = 3;
  for (const auto &f : {late, cut}) {
    // A new reader for each fault, so that the reply counting starts at zero.
    vexsim::VirtualReader r;
    r.inject(f);
    std::vector<std::pair<uint32_t, uint32_t>> got;  // delay, cut of each reply
    for (int i = 0; i < 4; ++i) {
      const vexsim::Reply reply = r.execute(Bytes{0x00, 0x07, 0x00});
      EXPECT_EQ(reply.payload, ok({0x01}));  // the contents stay as they are
      got.emplace_back(reply.delay_ms, reply.cut_bytes);
    }
    // With skip = 2 the third reply is late. The cut leaves skip at its default and strikes the
    // first reply; all others are normal.
    const std::vector<std::pair<uint32_t, uint32_t>> want =
        f.kind == vexsim::ReplyFault::late
            ? std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 0}, {6000, 0}, {0, 0}}
            : std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {0, 0}, {0, 0}, {0, 0}};
    EXPECT_EQ(got, want);
  }
}

}  // namespace
