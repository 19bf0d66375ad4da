// The control interface: what a person or a scenario file may type.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sim/control.h"
#include "sim/mifare_classic.h"

namespace {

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
      {"frobnicate", false},
  };
  for (const auto &k : cases) EXPECT_EQ(c.execute(k.line).ok, k.ok) << k.line;
  auto *m = dynamic_cast<vexsim::MifareClassic *>(reader.rf());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->uid(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(m->block(255)[15], 0x0F);
  EXPECT_EQ(reader.pinpad().queued(), 3u);
  EXPECT_TRUE(reader.units().card_at_mouth);
  EXPECT_EQ(c.command("take"), "ok\n");
  EXPECT_EQ(c.command("take"), "error: the field is empty\n");
  EXPECT_FALSE(c.quit_requested());
  c.command("quit");
  EXPECT_TRUE(c.quit_requested());
}

TEST(SimControl, ScenarioStopsAtTheFirstBadLine) {
  const std::string path = testing::TempDir() + "sim_control_scenario.txt";
  {
    std::ofstream f(path);
    f << "place cpu-rf\n# comment\npin 1234\nplace nothing\npin 5678\n";
  }
  vexsim::VirtualReader reader;
  vexsim::Control c(reader);
  const std::string err = c.run_scenario(path);
  EXPECT_NE(err.find(":4: unknown contactless kind nothing"), std::string::npos) << err;
  EXPECT_EQ(reader.pinpad().queued(), 1u);  // line 5 never ran
  EXPECT_NE(c.run_scenario(path + ".missing"), "");
  std::remove(path.c_str());
}

TEST(SimControl, FilesCanBeSwitchedOff) {
  vexsim::VirtualReader reader;
  vexsim::Control c(reader);
  c.allow_files = false;
  EXPECT_TRUE(c.execute("place mifare1k").ok);
  EXPECT_FALSE(c.execute("save rf /tmp/x").ok);
  EXPECT_FALSE(c.execute("lcd-save /tmp/x.png").ok);
  EXPECT_FALSE(c.execute("place mifare1k - /etc/passwd").ok);
}

}  // namespace
