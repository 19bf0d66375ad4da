// The control interface: what a person or a scenario file may type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service_test_util.h"
#include "sim/cards/mifare_classic.h"
#include "sim/control.h"

namespace {

// The lines run in order on one reader, so a case can depend on those before it: "take" fails
// while the field is still empty, and the block lines and "dump rf" work on the mifare4k placed
// just above them. Moving a line can change its expected answer.
TEST(SimControl, LinesAndTheirAnswers) {
  vexsim::VirtualReader reader;
  vexsim::Control c(reader);
  struct Case {
    const char *line;
    bool ok;
  } cases[] = {
      {"", true},
      {"   # only a comment", true},
      {"place mifare1k 0102030", false},  // odd digit count
      {"place mifare1k 0102030G", false},
      {"place floppy", false},
      {"take", false},  // field empty
      {"place mifare4k 01020304", true},
      {"block 256 00", false},
      {"block 255 000102030405060708090A0B0C0D0E0F", true},
      {"block 4 0001", false},      // needs 16 bytes
      {"insert 5 sle4442", false},  // slots 0-4
      {"insert 0 nosuchcard", false},
      {"eject 2", false},  // empty
      {"pin 12a4", false},
      {"pin 123456789012345", false},  // 15 digits
      {"pin 123456 -1", false},
      {"pin 4321 250", true},
      {"pin cancel", true},
      {"pin timeout", true},
      {"pin-default 0000 100", true},
      {"pinpad unplugged", false},
      {"frames 0", false},
      {"dump 1", false},
      {"dump rf", true},
      {"dispenser 3 mouth", true},
      {"fault late 6000", true},
      {"fault drop 3", true},
      {"fault after 4 drop 1000", true},
      {"fault after 2 status 6A82", true},
      {"fault late 0", false},
      {"fault drop", false},
      {"fault after x late 10", false},
      {"fault after 2", false},
      {"fault off", true},
      {"frobnicate", false},
  };
  // A refused line must not stop the loop; the streamed text names the line whose answer differs.
  for (const auto &k : cases) EXPECT_EQ(c.execute(k.line).ok, k.ok) << k.line;
  auto *m = dynamic_cast<vexsim::MifareClassic *>(reader.rf());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->uid(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  // Block 255 is the highest one accepted, 256 having been refused; its last byte shows that the
  // whole 16-byte line was stored.
  EXPECT_EQ(m->block(255)[15], 0x0F);
  // The three are "4321 250", "cancel" and "timeout". Refused pins leave nothing behind, and
  // pin-default does not add to the queue.
  EXPECT_EQ(reader.pinpad().queued(), 3u);
  EXPECT_TRUE(reader.units().card_at_mouth);
  EXPECT_EQ(c.command("take"), "ok\n");
  EXPECT_EQ(c.command("take"), "error: the field is empty\n");
  EXPECT_FALSE(c.quit_requested());
  c.command("quit");
  EXPECT_TRUE(c.quit_requested());
}

TEST(SimControl, ScenarioStopsAtTheFirstBadLine) {
  vexa_test::TempDir dir;
  const std::string path = (dir.path() / "scenario.txt").string();
  {
    // The inner scope closes the stream, so the text is flushed to disk before run_scenario opens
    // the file.
    std::ofstream f(path);
    f << "place cpu-rf\n# comment\npin 1234\nplace nothing\npin 5678\n";
  }
  vexsim::VirtualReader reader;
  vexsim::Control c(reader);
  const std::string err = c.run_scenario(path);
  EXPECT_NE(err.find(":4: unknown contactless kind nothing"), std::string::npos) << err;
  EXPECT_EQ(reader.pinpad().queued(), 1u);  // line 5 never ran
  // An unreadable scenario also has to give a message, not an empty string.
  EXPECT_NE(c.run_scenario(path + ".missing"), "");
}

TEST(SimControl, FilesCanBeSwitchedOff) {
  vexa_test::TempDir dir;
  const std::string card = (dir.path() / "card").string(), lcd = (dir.path() / "lcd.png").string();
  vexsim::VirtualReader reader;
  vexsim::Control c(reader);
  ASSERT_TRUE(c.execute("place mifare1k").ok);
  ASSERT_TRUE(c.execute("save rf " + card).ok);  // a good image, refused below all the same
  c.allow_files = false;
  // Only the form with a file name is refused; placing a fresh card needs no file.
  EXPECT_TRUE(c.execute("place mifare1k").ok);
  EXPECT_FALSE(c.execute("place mifare1k - " + card).ok);
  // The earlier permitted save created this file. It has to go first, or the exists check below
  // could not tell whether the refused save wrote anything.
  std::filesystem::remove(card);
  EXPECT_FALSE(c.execute("save rf " + card).ok);
  EXPECT_FALSE(c.execute("lcd-save " + lcd).ok);
  EXPECT_FALSE(std::filesystem::exists(card));
  EXPECT_FALSE(std::filesystem::exists(lcd));
}

TEST(SimControl, CardImagesAndTheLcdGoToFiles) {
  vexa_test::TempDir dir;
  const auto file = [&](const char *name) { return (dir.path() / name).string(); };
  vexsim::VirtualReader reader;
  vexsim::Control c(reader);
  ASSERT_TRUE(c.execute("place mifare1k 0A0B0C0D").ok);
  ASSERT_TRUE(c.execute("block 9 00112233445566778899AABBCCDDEEFF").ok);
  ASSERT_EQ(c.command("save rf " + file("m1")), "ok\n");
  ASSERT_TRUE(c.execute("take").ok);
  // Loaded again with the UID kept ("-") or replaced.
  ASSERT_EQ(c.command("place mifare1k - " + file("m1")), "ok\n");
  // Kept for the pointer comparison further down, which shows that refused images leave this very
  // card object in the field.
  auto *m = dynamic_cast<vexsim::MifareClassic *>(reader.rf());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->uid(), (std::array<uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(m->block(9)[0], 0x00);
  EXPECT_EQ(m->block(9)[15], 0xFF);
  // Not an image of that kind, or no file at all: refused, the field unchanged.
  EXPECT_FALSE(c.execute("place mifare4k - " + file("m1")).ok);
  EXPECT_FALSE(c.execute("place mifare1k - " + file("none")).ok);
  EXPECT_EQ(reader.rf(), m);
  ASSERT_TRUE(c.execute("insert 0 sle4442").ok);
  ASSERT_EQ(c.command("save 0 " + file("sle")), "ok\n");
  // The image saved from slot 0 loads into slot 1: it is tied to the card kind, not to the slot.
  EXPECT_EQ(c.command("insert 1 sle4442 " + file("sle")), "ok\n");
  EXPECT_FALSE(c.execute("insert 2 sle4428 " + file("m1")).ok);

  // The same command writes PNG or PBM according to the file name's extension.
  ASSERT_EQ(c.command("lcd-save " + file("lcd.png")), "ok\n");
  EXPECT_TRUE(vexa_test::ReadFile(file("lcd.png")).starts_with("\x89PNG\r\n\x1A\n"));
  ASSERT_EQ(c.command("lcd-save " + file("lcd.pbm")), "ok\n");
  // Binary PBM of the blank 128x64 panel: header, then 16 bytes a row, all white.
  EXPECT_EQ(vexa_test::ReadFile(file("lcd.pbm")), "P4\n128 64\n" + std::string(16 * 64, '\0'));
  // A missing folder is not created; the command fails.
  EXPECT_FALSE(c.execute("lcd-save " + file("no-folder/lcd.png")).ok);
}

}  // namespace
