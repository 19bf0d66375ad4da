// The member device against a faked library: the call sequences, the key
// fallback, the log lines of every failure, the block layout, the PIN entry,
// and the refusals that keep cards readable and sectors unlocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "app/Option.h"
#include "fake_clock.h"
#include "fixed_clock.h"
#include "link/link_state.h"
#include "log/LogFile.h"
#include "log_lines.h"
#include "member/GbkText.h"
#include "member/MemberCardLayout.h"
#include "member/VexdrvRfMember.h"
#include "service_fake_vexdrv.h"
#include "service_test_util.h"
#include "sim/cards/mifare_classic.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

using namespace vexa;
using vexa_test::FakeVexdrv;

namespace {

// The device works on the fixture's own option, log and library, so those are declared before it:
// they are built first and destroyed last. The first key string is the member key for the card
// sector, the second the key loaded into the PIN pad.
struct MemberDevice : ::testing::Test {
  vexa_test::TempDir dir;
  vexa_test::FixedClock clock{{2026, 12, 15, 8, 0, 0}};
  Option option{dir.path() / "Option.ini"};
  LogFile log{dir.path(), clock};
  FakeVexdrv lib;
  VexdrvRfMember device{option, log, lib, "3C91A6E05B27", "A5C3E1F70B2D4968"};

  // Reads the whole file again on each call, so the result holds every message since the test
  // began and not just those of the last operation.
  std::vector<std::string> LogLines() { return vexa_test::LogMessages(vexa_test::ReadFile(log.fileName())); }
  void SetOption(std::string port, int block, bool pin = false) {
    // Starts from the current options, so settings that are not named here keep their values.
    auto v = option.get();
    v.portName = std::move(port);
    v.block = block;
    v.isInputPwd = pin;
    option.set(v);
  }
  // Flattens the optional result into two strings. Both are emptied when the read fails, so a
  // value from an earlier call cannot pass for a new one.
  bool Read(bool needPin, std::string &cardNo, std::string &pin) {
    const auto card = device.readCard(needPin, -1);
    cardNo = card ? card->cardNo : "";
    pin = card ? card->password : "";
    if (card) {  // the Mifare member card holds none of these
      EXPECT_EQ(card->expireDate, "");
      EXPECT_EQ(card->guestName, "");
      EXPECT_EQ(card->score, "");
    }
    return card.has_value();
  }
};

TEST_F(MemberDevice, WriteBlankCardWithTransportKeyThenReadBack) {
  ASSERT_TRUE(device.writeCard("12345678", "", "", "", -1));
  // The block is 16 bytes: the six letters "Korvel", the eight digits as text and two zero bytes.
  // The beep follows the write and so signals success, and the card is closed before the reader.
  EXPECT_EQ(lib.Calls(), (std::vector<std::string>{"open_device(0,115200)", "rf_card(0)",
                                                   "rf_authentication_key(0,4,FFFFFFFFFFFF)",
                                                   "rf_write(4,4B6F7276656C31323334353637380000)",
                                                   "dev_beep(5,1,1,1)", "CloseCard(5)", "close_device(5)"}));
  // The handle is held only during an operation and is 0 again afterwards.
  EXPECT_EQ(device.deviceHandle(), 0);
  std::string cardNo, pin = "stale";
  ASSERT_TRUE(Read(false, cardNo, pin));
  EXPECT_EQ(cardNo, "12345678");
  EXPECT_EQ(pin, "");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"写卡成功卡号为:12345678", "读卡成功,卡号为:12345678"}));
}

TEST_F(MemberDevice, CardAnsweringOnlyToMemberKeyIsSelectedAgain) {
  // Sector 1 holds blocks 4 to 7, so this key guards the configured block 4, and the transport key
  // tried first is refused.
  lib.SetSectorKey(1, {0x3C, 0x91, 0xA6, 0xE0, 0x5B, 0x27});
  lib.SetBlock(4, "Korvel00012345");
  std::string cardNo, pin;
  ASSERT_TRUE(Read(false, cardNo, pin));
  EXPECT_EQ(cardNo, "00012345");
  const auto calls = lib.Calls();
  ASSERT_GE(calls.size(), 6u);
  // Leaves out open_device at index 0. The second rf_card is needed because a Mifare card drops
  // out of its selected state after a refused authentication and would not answer the next key.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 6),
            (std::vector<std::string>{"rf_card(0)", "rf_authentication_key(0,4,FFFFFFFFFFFF)", "rf_card(0)",
                                      "rf_authentication_key(0,4,3C91A6E05B27)", "rf_read(4)"}));
}

TEST_F(MemberDevice, FailureTableLogLines) {
  struct Case {
    const char *name;
    void (*setup)(FakeVexdrv &);
    std::vector<std::string> log;
  };
  // Each line of the log's table exactly, its explanation on the line after
  // it: library statuses with their name and text, the reader's (the fake's
  // -1001...) with its status word; the block failure names the first cause.
  const Case cases[] = {
      {"no reader",
       [](FakeVexdrv &l) { l.readerPresent = false; },
       {"卡设备打开失败:USB", "原因:no reader answered"}},
      {"open refused with the system's reason",
       [](FakeVexdrv &l) {
         l.readerPresent = false;
         l.lastError = "/dev/hidraw3: Permission denied";
       },
       {"卡设备打开失败:USB", "原因:/dev/hidraw3: Permission denied"}},
      {"open fails with a status",
       [](FakeVexdrv &l) {
         l.openResult = -21;
         l.lastError = "/dev/ttyS0: No such file or directory";
       },
       {"卡设备打开失败:USB",
        "原因:-21 (RS_PORT_OPEN_FAILED: serial port cannot be opened; "
        "/dev/ttyS0: No such file or directory)"}},
      {"no card",
       [](FakeVexdrv &l) { l.cardPresent = false; },
       {"激活卡片失败:-1001", "原因:-1001 (the reader refused, status 03E9)", "读卡失败:-1003",
        "原因:-1003 (the reader refused, status 03EB), 起因:激活卡片失败:-1001"}},
      {"card lost after refusal",
       [](FakeVexdrv &l) {
         l.SetSectorKey(1, {1, 2, 3, 4, 5, 6});
         l.cardLostAfterRefusal = true;
       },
       {"二次激活卡片失败:-1001", "原因:-1001 (the reader refused, status 03E9)", "读卡失败:-1003",
        "原因:-1003 (the reader refused, status 03EB), 起因:二次激活卡片失败:-1001"}},
      {"both keys refused",
       [](FakeVexdrv &l) {
         l.SetSectorKey(1, {1, 2, 3, 4, 5, 6});
       },
       {"二次扇区密码认证失败:-1002", "原因:-1002 (the reader refused, status 03EA)", "读卡失败:-1003",
        "原因:-1003 (the reader refused, status 03EB), 起因:二次扇区密码认证失败:-1002"}},
      {"close fails",
       [](FakeVexdrv &l) { l.closeStatus = -1; },
       {"读卡成功,卡号为:", "卡设备关闭失败", "原因:-1 (RS_FAILED: operation failed)"}},
  };
  for (const Case &c : cases) {
    vexa_test::TempDir d;
    LogFile caseLog(d.path(), clock);
    FakeVexdrv caseLib;
    c.setup(caseLib);
    VexdrvRfMember dev(option, caseLog, caseLib, "3C91A6E05B27", "A5C3E1F70B2D4968");
    const bool ok = dev.readCard(false, -1).has_value();
    EXPECT_EQ(ok, std::string(c.name) == "close fails") << c.name;
    const bool noReader =
        std::string(c.name).starts_with("no reader") || std::string(c.name).starts_with("open");
    EXPECT_EQ(dev.deviceHandle(), 0) << c.name;
    std::vector<std::string> lines;
    const std::string text = vexa_test::ReadFile(caseLog.fileName());
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = text.find("\r\n", pos);
      lines.push_back(text.substr(pos + 20, end - pos - 20));
      pos = end + 2;
    }
    EXPECT_EQ(lines, c.log) << c.name;
    if (noReader) {
      EXPECT_EQ(caseLib.Calls().size(), 1u);
    }
  }
}

TEST_F(MemberDevice, WriteFailureIsLoggedWithStatusAndReaderClosed) {
  lib.writeStatus = -22;
  lib.lastError = "/dev/ttyS2: Input/output error";
  EXPECT_FALSE(device.writeCard("42", "", "", "", -1));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"写卡失败:-22",
                                      "原因:-22 (RS_PORT_STATE_FAILED: serial port settings cannot be read; "
                                      "/dev/ttyS2: Input/output error)"}));
  EXPECT_EQ(lib.Calls().back(), "close_device(5)");
}

TEST_F(MemberDevice, ReadTakesCardNumberAsTheLayoutSays) {
  // With the marker, up to eight characters are taken and trimmed; without it, up to seven, blanks
  // included. Either way the text ends at the first zero byte. The entry with a zero inside passes
  // its length, 11, because a plain literal would stop there. In the last entry 81 cannot pair
  // with 20, so it becomes "?" and the blank survives.
  const std::pair<std::string, std::string> cases[] = {
      {"Korvel12345678", "12345678"},
      {"Korvel1234567890", "12345678"},  // ten characters on the card: the first eight
      {"Korvel 123 ", "123"},            // blanks around it are trimmed
      {"Korvel", ""},
      {"Marker12345678", "1234567"},  // not marked: seven characters, unchanged
      {"Marker 12  ", " 12  "},
      {std::string("Korvel12\0"
                   "45",
                   11),
       "12"},
      {"Korvel\xB6\xC1\xBF\xA8", "读卡"},  // GBK
      {"Korvel\x81\x20\x01Z", "? ?Z"},     // undecodable byte and a forbidden control
  };
  for (const auto &[block, expected] : cases) {
    // The rest of the block stays zero, which ends the shorter numbers. An entry may be at most 16
    // bytes long, as the copy has no limit of its own.
    std::array<uint8_t, 16> data{};
    std::copy(block.begin(), block.end(), data.begin());
    lib.blocks[4] = data;
    std::string cardNo, pin;
    ASSERT_TRUE(Read(false, cardNo, pin)) << block;
    EXPECT_EQ(cardNo, expected) << ::testing::PrintToString(block);
  }
}

TEST_F(MemberDevice, PinEntrySequenceAndResults) {
  lib.SetBlock(4, "Korvel1");
  std::string cardNo, pin;
  ASSERT_TRUE(Read(true, cardNo, pin));
  EXPECT_EQ(pin, "123456");
  const auto calls = lib.Calls();
  // The pad is set up completely before the PIN is asked for: type, port, timeout, length, main
  // key, user key, and then the key is made active. It is closed again before the card and the
  // reader are.
  const std::vector<std::string> expected = {"set_kb_type(1)",
                                             "zq_kb_open(0,115200)",
                                             "zq_kb_settimeout(20)",
                                             "zq_kb_setpasslen(6)",
                                             "zq_kb_downloadmainkey(0,0,A5C3E1F70B2D4968)",
                                             "zq_kb_downloaduserkey(0,0,0,A5C3E1F70B2D4968)",
                                             "zq_kb_activekey(0,0)",
                                             "zq_kb_getpin(1)",
                                             "zq_kb_close(5)",
                                             "CloseCard(5)",
                                             "close_device(5)"};
  ASSERT_GE(calls.size(), expected.size());
  // Only the tail is compared, since the calls before it belong to reading the card.
  EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(expected.size()), calls.end()),
            expected);
  // The PIN and the keys stay out of the log.
  const std::string text = vexa_test::ReadFile(log.fileName());
  // The card number is just "1", so a match here could only come from the PIN.
  EXPECT_EQ(text.find("123456"), std::string::npos);
  EXPECT_EQ(text.find("A5C3E1F70B2D4968"), std::string::npos);
  EXPECT_EQ(text.find("3C91A6E05B27"), std::string::npos);

  lib.pin = "12345678";  // at most six characters are taken
  ASSERT_TRUE(Read(true, cardNo, pin));
  EXPECT_EQ(pin, "123456");
  lib.pinStatus = FakeVexdrv::kPinTimeout;  // timed out or cancelled: still a successful read
  ASSERT_TRUE(Read(true, cardNo, pin));
  EXPECT_EQ(pin, "");
  EXPECT_EQ(cardNo, "1");
}

// A PIN entry that gives no PIN still reads the card, and says why in one
// line: the pad's status word (negated) or the library's failure.
TEST_F(MemberDevice, PinEntriesWithoutAPinLeaveOneLineEach) {
  lib.SetBlock(4, "Korvel1");
  struct Case {
    int16_t status;
    const char *reason;  // the library's text of the failure
    const char *line;
  };
  const Case cases[] = {
      {-0x0120, "", "密码输入已取消:-288 (the reader refused, status 0120)"},
      {-0x0121, "", "密码输入超时:-289 (the reader refused, status 0121)"},
      {-0x0130, "", "未找到密码键盘,无法输入密码:-304 (the reader refused, status 0130)"},
      {-25, "/dev/ttyS0: the line hung up",
       "密码输入失败:-25 (RS_SERIAL_READ_FAILED: reading from the serial "
       "port failed; /dev/ttyS0: the line hung up)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    lib.pinStatus = c.status;
    lib.lastError = c.reason;
    const size_t before = LogLines().size();
    std::string cardNo, pin;
    ASSERT_TRUE(Read(true, cardNo, pin));
    EXPECT_EQ(pin, "");
    const auto lines = LogLines();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
    EXPECT_EQ(std::count(added.begin(), added.end(), c.line), 1) << ::testing::PrintToString(added);
    for (const auto &line : added) EXPECT_EQ(line.find(lib.pin), std::string::npos) << line;
  }
}

TEST_F(MemberDevice, PinPadUntouchedUnlessAskedOrConfigured) {
  lib.SetBlock(4, "Korvel1");
  std::string cardNo, pin;
  ASSERT_TRUE(Read(false, cardNo, pin));
  for (const auto &c : lib.Calls()) EXPECT_FALSE(c.starts_with("zq_kb") || c.starts_with("set_kb")) << c;
  // The option alone is enough to ask for a PIN, even when the caller does not. It is changed
  // after the device was built, so the device has to look at the options for each operation.
  SetOption("USB", 4, true);
  lib.ClearCalls();
  ASSERT_TRUE(Read(false, cardNo, pin));
  EXPECT_EQ(pin, "123456");
}

TEST_F(MemberDevice, WriteRefusesNumbersThatCannotBeReadBackAndProtectedBlocks) {
  // Nine characters would fit into the block, but a read returns only eight, so the number would
  // come back shortened.
  EXPECT_FALSE(device.writeCard("123456789", "", "", "", -1));
  // Block 0 holds the manufacturer data. The others are sector trailers with keys and access bits,
  // where member data could lock the sector. Sectors have 4 blocks below block 128 and 16 from
  // there on, so the first large sector ends at 128 + 15 = 143.
  for (int block : {0, 3, 7, 63, 127, 143, 255}) {
    SetOption("USB", block);
    EXPECT_FALSE(device.writeCard("1", "", "", "", -1)) << block;
  }
  EXPECT_TRUE(lib.Calls().empty());  // refused before the reader is touched
  const auto lines = LogLines();
  // One line for the long number and one for each of the seven blocks.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "写卡失败:卡号超过8个字符,无法按原样读回,卡号为:123456789");
  EXPECT_EQ(lines[1], "写卡失败:块号0是0块或扇区尾块,不能写入会员数据");
  // The neighbours of the trailers and the first block of a large sector must stay usable, so the
  // rule may not be stricter than the layout.
  for (int block : {1, 4, 62, 128, 142, 254})
    EXPECT_TRUE(isMemberDataBlock(static_cast<uint8_t>(block))) << block;
  // 260 is 0x104, and its low byte is 4, a normal data block, so this write goes through.
  SetOption("USB", 256 + 4);  // only the low eight bits name the block
  EXPECT_TRUE(device.writeCard("12345678", "", "", "", -1));
}

TEST_F(MemberDevice, WriteRefusesCardNumbersTheCardCannotHoldAndLogsThemSafely) {
  using namespace std::string_literals;
  struct Case {
    std::string cardNo;
    std::string logged;
  };
  // The control character check also covers invalid UTF-8, and the logged number is escaped so
  // that it cannot start a new line or drive a terminal. The length is counted in GBK bytes, so
  // seven Chinese characters are 14 and too long. The emoji is valid text but has no GBK code.
  const Case cases[] = {
      {"\x01\x02\x1b[2J", "写卡失败:卡号含有控制字符,卡号为:\\x01\\x02\\x1b[2J"},
      {"1\r\n2", "写卡失败:卡号含有控制字符,卡号为:1\\x0d\\x0a2"},
      {"1\0"s
       "2",
       "写卡失败:卡号含有控制字符,卡号为:1\\x002"},
      {"12\u00853", "写卡失败:卡号含有控制字符,卡号为:12\\u00853"},
      {"1\xf4\x90\x80\x80", "写卡失败:卡号含有控制字符,卡号为:1\\xf4\\x90\\x80\\x80"},
      {"12\U0001F600", "写卡失败:卡号含有卡片无法保存的字符,卡号为:12\U0001F600"},
      {"会员卡号一二三", "写卡失败:卡号超过8个字符,无法按原样读回,卡号为:会员卡号一二三"},  // 14 GBK bytes
      {std::string(16384, '7'),
       "写卡失败:卡号超过8个字符,无法按原样读回,卡号为:" + std::string(64, '7') + "...(16384字节)"},
  };
  std::vector<std::string> expected;
  for (const Case &c : cases) {
    EXPECT_FALSE(device.writeCard(c.cardNo, "", "", "", -1)) << c.logged;
    // Each refusal must add exactly one line, so the collected messages can be compared with the
    // whole log at the end.
    expected.push_back(c.logged);
  }
  EXPECT_TRUE(lib.Calls().empty());  // refused before the reader is touched
  EXPECT_EQ(LogLines(), expected);
  // Chinese within the card's space is written (GBK, two bytes a character).
  EXPECT_TRUE(device.writeCard("会员12", "", "", "", -1));
}

TEST_F(MemberDevice, PortNamesAndDevicePaths) {
  SetOption("COM3", 4);
  EXPECT_TRUE(device.checkReader());
  EXPECT_EQ(lib.Calls().front(), "open_device(2,115200)");
  lib.ClearCalls();
  SetOption("/tmp/vexsim-link", 4);
  EXPECT_TRUE(device.checkReader());
  EXPECT_EQ(lib.Calls().front(), "bind_serial_port(31,/tmp/vexsim-link)");
  EXPECT_EQ(lib.Calls().at(1), "open_device(31,115200)");
  lib.ClearCalls();
  // A name outside the table (as typed, in lower case) fails every operation
  // at the open, naming it and why; the reader is not touched.
  SetOption("com2", 4);
  EXPECT_FALSE(device.checkReader());
  EXPECT_FALSE(device.readCard(false, -1));
  EXPECT_FALSE(device.writeCard("1", "", "", "", -1));
  EXPECT_TRUE(lib.Calls().empty());
  const std::string fail = "卡设备打开失败:com2",
                    why = "原因:PortName=com2 is neither USB, COM1 to COM6 nor a device path";
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"卡设备打开成功:COM3", "卡设备打开成功:/tmp/vexsim-link",
                                                  fail, why, fail, why, fail, why}));
}

// A device given its library seam owns it: the seam is there for every call,
// the device's own destruction included, and goes with the device.
TEST_F(MemberDevice, OwnsTheLibrarySeamItIsGiven) {
  struct Seam : FakeVexdrv {
    explicit Seam(bool &gone) : gone(gone) {}
    ~Seam() override { gone = true; }
    bool &gone;
  };
  bool gone = false;
  auto seam = std::make_unique<Seam>(gone);
  Seam &used = *seam;
  auto owner =
      std::make_unique<VexdrvRfMember>(option, log, std::move(seam), "3C91A6E05B27", "A5C3E1F70B2D4968");
  EXPECT_TRUE(owner->checkReader());
  EXPECT_EQ(used.Calls().front(), "open_device(0,115200)");
  EXPECT_FALSE(gone);
  owner.reset();
  EXPECT_TRUE(gone);
}

TEST_F(MemberDevice, OpenBeepsAndClosesAndBeepAloneIsRefused) {
  EXPECT_TRUE(device.checkReader());
  EXPECT_EQ(lib.Calls(), (std::vector<std::string>{"open_device(0,115200)", "dev_beep(5,1,1,1)",
                                                   "CloseCard(5)", "close_device(5)"}));
  lib.ClearCalls();
  // On its own the device holds no reader: the beep goes out with handle 0
  // (what the reader then hears: BeepsTheReaderHears).
  device.beep();
  EXPECT_EQ(lib.Calls(), (std::vector<std::string>{"dev_beep(0,1,1,1)"}));
  // Close and IsAvailable answer true and leave the library alone.
  lib.ClearCalls();
  EXPECT_TRUE(device.forgetHandle());
  EXPECT_TRUE(device.isAvailable());
  EXPECT_TRUE(lib.Calls().empty());
}

TEST_F(MemberDevice, OneOperationAtATime) {
  lib.SetBlock(4, "Korvel1");
  // The slow PIN entry keeps each read busy for a while, so operations that were not serialised
  // would overlap.
  lib.pinDelayMs = 20;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      // Odd threads write and even ones read with a PIN, so the two kinds of operation must
      // exclude each other and not just themselves. The write stores the number that is already on
      // the card, so the order does not matter.
      if (i % 2 ? device.writeCard("1", "", "", "", -1) : device.readCard(true, -1).has_value()) ++ok;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(ok, 6);
  // The fake library counts the operations that run at the same time; more than one would mean
  // that two threads shared the reader.
  EXPECT_EQ(lib.maxConcurrentOps(), 1);
}

// The library itself over the virtual reader on USB (on a fake clock): the
// beeps the reader gets, one operation after another.
TEST(MemberDeviceOnReader, BeepsTheReaderHears) {
  vexa_test::TempDir dir;
  vexa_test::FixedClock logClock{{2026, 12, 15, 8, 0, 0}};
  Option option{dir.path() / "Option.ini"};
  LogFile log{dir.path(), logClock};
  vexa_test::ScopedFakeClock clock;
  vexdrv::reset_link_state();
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  VexdrvLibrary lib;
  VexdrvRfMember device{option, log, lib, "3C91A6E05B27", "A5C3E1F70B2D4968"};
  const auto placeCard = [&] {
    reader.place_rf(std::make_unique<vexsim::MifareClassic>(vexsim::MifareClassic::Size::k1K,
                                                            std::array<uint8_t, 4>{0xC0, 0xFF, 0xEE, 0x01}));
  };
  struct Case {
    const char *what;
    std::function<bool()> run;
    bool done;
    size_t beeps;  // heard by the reader during the operation
  };
  const Case cases[] = {
      {"open", [&] { return device.checkReader(); }, true, 1},
      {"beep on its own", [&] { return device.beep(), true; }, true, 0},
      {"write, no card", [&] { return device.writeCard("1", "", "", "", -1); }, false, 0},
      {"read, no card", [&] { return device.readCard(false, -1).has_value(); }, false, 0},
      {"write", [&] { return placeCard(), device.writeCard("00012345", "", "", "", -1); }, true, 1},
      {"read", [&] { return device.readCard(false, -1).has_value(); }, true, 1},
      {"beep after the read", [&] { return device.beep(), true; }, true, 0},
  };
  for (const Case &c : cases) {
    reader.units().beeps.clear();
    EXPECT_EQ(c.run(), c.done) << c.what;
    const auto &beeps = reader.units().beeps;
    ASSERT_EQ(beeps.size(), c.beeps) << c.what;
    for (const vexsim::Beep &b : beeps) {
      EXPECT_EQ(b.count, 1) << c.what;
      EXPECT_EQ(b.interval, 1) << c.what;
      EXPECT_EQ(b.duration, 1) << c.what;
    }
    EXPECT_EQ(usb.open_descriptors(), 0u) << c.what;  // the reader is closed after each
  }
  EXPECT_EQ(vexa_test::LogMessages(vexa_test::ReadFile(log.fileName())).back(), "读卡成功,卡号为:00012345");
}

TEST(GbkText, StartUpCheckNamesAMissingConversion) {
  // An empty string means that the conversion is available; otherwise the text gives the reason.
  EXPECT_EQ(missingTextConversion(), "");
  // A code page that cannot exist forces the failure, and the message must name both the page and
  // iconv so that the cause can be found from the log.
  const std::string why = missingTextConversion("NO-SUCH-CODE-PAGE");
  EXPECT_NE(why.find("NO-SUCH-CODE-PAGE"), std::string::npos) << why;
  EXPECT_NE(why.find("iconv"), std::string::npos) << why;
}

TEST(MemberCardLayout, BlockBytes) {
  // Six marker bytes and ten characters fill the block of 16, so "AB" is dropped. The builder
  // itself allows ten; the limit of eight is enforced by writeCard before it.
  const auto b = buildMemberBlock("0123456789AB");  // more than ten: ten kept
  EXPECT_EQ(std::string(b.begin(), b.end()), "Korvel0123456789");
  const auto e = buildMemberBlock("");
  EXPECT_EQ(std::string(e.begin(), e.begin() + 6), "Korvel");
  // Unused bytes are zero, which is where a reader of the block stops.
  EXPECT_TRUE(std::all_of(e.begin() + 6, e.end(), [](uint8_t x) { return x == 0; }));
}

TEST_F(MemberDevice, AClientGoneStopsTheOperationAtItsSafePointsOnly) {
  // Puts a readable member card in place, so that the read which is allowed to start can succeed.
  ASSERT_TRUE(device.writeCard("12345678", "", "", "", -1));
  // "Go on" answers in turn: true while the list lasts, then false.
  struct Case {
    const char *what;
    std::vector<bool> answers;
    bool done;
    std::string logged;
  };
  // An empty list answers false at the first question, so the operation never starts. With {true}
  // the read begins and the second question, before the PIN entry, gets false: the PIN is skipped,
  // but the card already read is still returned.
  const Case cases[] = {
      {"read, gone before it starts", {}, false, "客户端已断开,不再读卡"},
      {"read, gone before the PIN entry", {true}, true, "客户端已断开,不再输入密码"},
      {"write, gone before it starts", {}, false, "客户端已断开,不再写卡"},
  };
  for (const Case &c : cases) {
    lib.ClearCalls();
    size_t asked = 0;
    // The index moves only while answers remain, so any number of further questions gets false
    // without running past the list.
    const BaseMember::GoOn goOn = [&] { return asked < c.answers.size() && c.answers[asked++]; };
    const bool isWrite = std::string(c.what).starts_with("write");
    const bool done = isWrite ? device.writeCard("12345678", "", "", "", -1, goOn)
                              : device.readCard(true, -1, goOn).has_value();
    EXPECT_EQ(done, c.done) << c.what;
    EXPECT_EQ(LogLines().back(), c.logged) << c.what;
    const std::vector<std::string> calls = lib.Calls();
    const bool opened = std::find(calls.begin(), calls.end(), "open_device(0,115200)") != calls.end();
    // In these cases a finished operation is also the only one that opened the reader, so one flag
    // serves for both checks.
    EXPECT_EQ(opened, c.done) << c.what;   // nothing begun on the reader when stopped at the start
    for (const std::string &call : calls)  // the pad never asked
      EXPECT_FALSE(call.starts_with("zq_kb_") || call.starts_with("set_kb_type")) << c.what << ": " << call;
  }
}

}  // namespace
