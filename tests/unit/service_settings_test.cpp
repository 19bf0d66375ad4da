// Option.ini: defaults, case-insensitive names, in-place atomic saves, the
// administrator password kept as a hash, and the installation settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/AdminPassword.h"
#include "app/IniFile.h"
#include "app/InstallSettings.h"
#include "app/Option.h"
#include "app/SettingsCheck.h"
#include "app/SysOption.h"
#include "service_test_util.h"

using namespace vexa;
using vexa_test::ReadFile;
using vexa_test::TempDir;
using vexa_test::WriteFile;

namespace {

// Checks how the settings files are read, judged and written back, mostly on real files in a
// temporary folder. Option and SysOption are two views of one Option.ini, so a save by either must
// keep what the other and any foreign section hold. Loading is lenient and replaces an unusable
// value, whereas settingsProblems works on the file's text and names such values. IniFile does the
// line editing and is also tested by itself. Install.ini is separate and is refused as a whole
// when a value, its owner or its permissions do not fit.
struct Settings : ::testing::Test {
  TempDir dir;
  // Only a path: the file does not exist until a test writes it. It is built from dir, which must
  // therefore be declared first.
  std::filesystem::path file = dir.path() / "Option.ini";
};

TEST_F(Settings, NoFileGivesEveryDefaultAndCreatesNothing) {
  Option option(file);
  option.load();
  // The second argument is the password that holds as long as the file names none.
  SysOption sys(file, "qelvoz");
  sys.load();
  const auto o = option.get();
  const auto s = sys.get();
  EXPECT_EQ(o.portName, "USB");
  EXPECT_EQ(o.block, 4);
  EXPECT_FALSE(o.isInputPwd);
  EXPECT_EQ(o.cardTypeName, "Mifare 1");
  EXPECT_EQ(s.memberPortNo, 8883);
  EXPECT_EQ(s.doorlockPortNo, 8886);
  EXPECT_EQ(s.policePortNo, 8885);
  EXPECT_EQ(s.scanPortNo, 8881);
  EXPECT_EQ(s.delayMinutes, 0);
  EXPECT_EQ(s.delayMinutes2, 0);
  EXPECT_FALSE(s.useNativeDoorlockDb);
  EXPECT_FALSE(s.saveDoorlockRecord);
  EXPECT_EQ(s.listenAddress, "0.0.0.0");
  EXPECT_EQ(s.allowedClients, "");
  EXPECT_EQ(s.maxConnections, 64);
  EXPECT_EQ(s.readTimeoutSeconds, 60);
  EXPECT_TRUE(sys.checkPassword("qelvoz"));
  // Tested last, because checking a password can itself write the file when a plain one is stored;
  // with the built-in one it must not.
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Blanks around a number are accepted, so " 7 " is 7, but "12x" and "abc" are refused whole and
// give the default instead of a leading part. For flags, 5 counts as true and "no" as false. A
// negative delay is kept.
TEST_F(Settings, NamesMatchWithoutCaseAndBadNumbersReadAsDefaults) {
  WriteFile(file,
            "[memberoption]\r\nportname = com2\r\nBLOCK=abc\r\nIsInputPwd=1\r\n"
            "[SYSOPTION]\r\nmemberportno=9000\r\nPolicePortNo=12x\r\nDoorlockPortNo= 7 \r\n"
            "[DoorlockOption]\r\nUseNativeDoorlockDb=5\r\nSaveDoorlockRecord=no\r\nDelayMinutes=-30\r\n");
  Option option(file);
  option.load();
  SysOption sys(file, "qelvoz");
  sys.load();
  // Only section and key names ignore case; the value keeps the letters of the file.
  EXPECT_EQ(option.get().portName, "com2");
  EXPECT_EQ(option.get().block, 4);
  EXPECT_TRUE(option.get().isInputPwd);
  EXPECT_EQ(sys.get().memberPortNo, 9000);
  EXPECT_EQ(sys.get().policePortNo, 8885);
  EXPECT_EQ(sys.get().doorlockPortNo, 7);
  EXPECT_TRUE(sys.get().useNativeDoorlockDb);
  EXPECT_FALSE(sys.get().saveDoorlockRecord);
  EXPECT_EQ(sys.get().delayMinutes, -30);
  // The port table matches exactly: lower-case com2 is no port.
  EXPECT_EQ(Option::portNumber("com2"), std::nullopt);
}

// Values outside 0 to 86400 are not clamped to the nearest bound but replaced by 60: 86401 gives
// 60, not 86400. The row 2147484 matters because that many seconds, taken as milliseconds, no
// longer fit a signed 32-bit integer.
TEST_F(Settings, ReadTimeoutSecondsIsBoundedAndZeroMeansNoLimit) {
  const std::pair<const char *, int> cases[] = {
      {"0", 0},   {"1", 1},        {"86400", 86400},   {"86401", 60},
      {"-1", 60}, {"2147484", 60}, {"2147483647", 60}, {"99999999999", 60},
  };
  for (const auto &[text, seconds] : cases) {
    WriteFile(file, std::string("[SysOption]\nReadTimeoutSeconds=") + text + "\n");
    SysOption sys(file, "qelvoz");
    sys.load();
    EXPECT_EQ(sys.get().readTimeoutSeconds, seconds) << text;
  }
}

// The three limits do not react alike: MaxConnections=0 becomes 1, while the other two return to
// 8192 and 4096 when they are below one.
TEST_F(Settings, ConnectionLimitsBelowOneTakeTheirDefaults) {
  struct Case {
    const char *text;
    int maxConnections, maxOpen, perClient;
  };
  const Case cases[] = {
      {"", 64, 8192, 4096},
      {"MaxConnections=2\nMaxOpenConnections=100\nMaxConnectionsPerClient=10\n", 2, 100, 10},
      {"MaxConnections=0\nMaxOpenConnections=0\nMaxConnectionsPerClient=-5\n", 1, 8192, 4096},
  };
  for (const Case &c : cases) {
    WriteFile(file, std::string("[SysOption]\n") + c.text);
    SysOption sys(file, "qelvoz");
    sys.load();
    EXPECT_EQ(sys.get().maxConnections, c.maxConnections) << c.text;
    EXPECT_EQ(sys.get().maxOpenConnections, c.maxOpen) << c.text;
    EXPECT_EQ(sys.get().maxConnectionsPerClient, c.perClient) << c.text;
  }
}

// The two lower bounds differ: a client needs at least one request, so 0 there gives 4, while a
// write time of 0 is kept as it is. Both ends of the time range, 0 and 86400, are accepted.
TEST_F(Settings, RequestsPerClientAndWriteTimeOutsideTheirRangesTakeTheirDefaults) {
  struct Case {
    const char *text;
    int requestsPerClient, writeSeconds;
  };
  const Case cases[] = {
      {"", 4, 30},
      {"MaxRequestsPerClient=1\nWriteTimeoutSeconds=0\n", 1, 0},
      {"MaxRequestsPerClient=50\nWriteTimeoutSeconds=86400\n", 50, 86400},
      {"MaxRequestsPerClient=0\nWriteTimeoutSeconds=86401\n", 4, 30},
      {"MaxRequestsPerClient=-1\nWriteTimeoutSeconds=-1\n", 4, 30},
  };
  for (const Case &c : cases) {
    WriteFile(file, std::string("[SysOption]\n") + c.text);
    SysOption sys(file, "qelvoz");
    sys.load();
    EXPECT_EQ(sys.get().maxRequestsPerClient, c.requestsPerClient) << c.text;
    EXPECT_EQ(sys.get().writeTimeoutSeconds, c.writeSeconds) << c.text;
  }
}

// COM ports count from zero, so COM3 is 2, and USB shares number 0 with COM1. The match is exact:
// other case, a leading blank or a port above COM6 gives nullopt.
TEST(PortNumber, Table) {
  const std::pair<const char *, std::optional<int>> cases[] = {{"USB", 0},
                                                               {"COM1", 0},
                                                               {"COM2", 1},
                                                               {"COM3", 2},
                                                               {"COM4", 3},
                                                               {"COM5", 4},
                                                               {"COM6", 5},
                                                               {"COM7", std::nullopt},
                                                               {"usb", std::nullopt},
                                                               {"", std::nullopt},
                                                               {" COM2", std::nullopt}};
  for (const auto &[name, number] : cases) EXPECT_EQ(Option::portNumber(name), number) << name;
}

TEST_F(Settings, SaveUpdatesInPlaceKeepsForeignSectionsAndWritesAllKeys) {
  const std::string before =
      "; front desk 3\r\n[Custom]\r\nFoo=bar\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=5\r\n"
      "[MemberOption]\r\nPortName=COM3\r\n[Tail]\r\nx=1\r\n";
  WriteFile(file, before);
  SysOption sys(file, "qelvoz");
  sys.load();
  // Saved before Option loads, so that Option reads a file which already holds these changes; both
  // objects then write the same file in turn.
  ASSERT_TRUE(sys.save());
  Option option(file);
  option.load();
  // A copy: changing block has no effect on option until set is called.
  auto v = option.get();
  v.block = 8;
  option.set(v);
  ASSERT_TRUE(option.save());

  const std::string after = ReadFile(file);
  // The stored 5 was read as true and goes back as 1 on its own line, with the comment and the
  // foreign section before it unchanged.
  EXPECT_TRUE(after.starts_with(
      "; front desk 3\r\n[Custom]\r\nFoo=bar\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"))
      << after;
  // PortName keeps its place and value. The keys that were missing are added at the end of their
  // own section, ahead of [Tail], and not at the end of the file.
  EXPECT_NE(after.find("[MemberOption]\r\nPortName=COM3\r\nBlock=8\r\nIsInputPwd=0\r\nCardTypeName=Mifare "
                       "1\r\n[Tail]\r\nx=1\r\n"),
            std::string::npos)
      << after;
  // Keys the file never had are written with their defaults. The password appears as a hash
  // although none was set here.
  for (const char *key : {"DoorlockPortNo=8886", "PolicePortNo=8885", "MemberPortNo=8883", "ScanPortNo=8881",
                          "DelayMinutes=0", "DelayMinutes2=0", "SaveDoorlockRecord=0", "Password=$argon2id$"})
    EXPECT_NE(after.find(key), std::string::npos) << key;
  // No temporary file is left beside it.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(Settings, PasswordIsSavedAsHashAndVerified) {
  SysOption sys(file, "qelvoz");
  sys.load();
  // Blanks around the new password are dropped when it is set, and again when one is checked, so
  // the forms tried below match with or without them.
  sys.setPassword("  N3w-Secret ");
  ASSERT_TRUE(sys.save());
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("N3w-Secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps only the permission bits. The file must be readable and writable by its owner
  // alone, since it holds the password hash.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new object, so that the checks prove what is in the file and not what the first object still
  // had in memory.
  SysOption reloaded(file, "qelvoz");
  reloaded.load();
  EXPECT_TRUE(isPasswordHash(reloaded.storedPassword()));
  EXPECT_TRUE(reloaded.checkPassword("N3w-Secret"));
  EXPECT_TRUE(reloaded.checkPassword("\tN3w-Secret  "));
  EXPECT_FALSE(reloaded.checkPassword("n3w-secret"));
  // Once a password is stored, the built-in one no longer opens anything.
  EXPECT_FALSE(reloaded.checkPassword("qelvoz"));
}

// No save is called here: the successful check itself rewrites the file with the hash in place of
// the plain text, and leaves the other section as it was.
TEST_F(Settings, HandWrittenPlainPasswordIsAcceptedAndReplacedByItsHash) {
  WriteFile(file, "[SysOption]\nPassword=frontdesk\nMemberPortNo=8883\n[Other]\nk=v\n");
  SysOption sys(file, "qelvoz");
  sys.load();
  EXPECT_TRUE(sys.checkPassword("frontdesk"));
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("frontdesk"), std::string::npos) << text;
  EXPECT_NE(text.find("Password=$argon2id$"), std::string::npos);
  EXPECT_NE(text.find("[Other]\nk=v\n"), std::string::npos);
}

TEST_F(Settings, EmptyPasswordCanBeSetAndThenPasses) {
  SysOption sys(file, "qelvoz");
  sys.load();
  sys.setPassword("");
  ASSERT_TRUE(sys.save());
  // Reloaded to show that the stored choice, and not the built-in password, decides after a
  // restart.
  SysOption reloaded(file, "qelvoz");
  reloaded.load();
  EXPECT_TRUE(reloaded.checkPassword("  "));
  EXPECT_FALSE(reloaded.checkPassword("qelvoz"));
}

// The same rule must hold for a plain stored password and for a hash: outer white space is
// ignored, while case and inner blanks count.
TEST(AdminPasswordRule, TrimmedExactComparison) {
  const std::string hash = hashPassword("Secret");
  for (const std::string &stored : {std::string("Secret"), hash}) {
    EXPECT_TRUE(adminPasswordMatches(stored, "Secret"));
    EXPECT_TRUE(adminPasswordMatches(stored, " \r\nSecret\t"));
    EXPECT_FALSE(adminPasswordMatches(stored, "secret"));
    EXPECT_FALSE(adminPasswordMatches(stored, "Sec ret"));
    EXPECT_FALSE(adminPasswordMatches(stored, ""));
  }
}

TEST(IniFile, WriteAddsMissingSectionAndKeyWithoutTouchingOtherLines) {
  // The lookup ignores case, so "a" finds [A] and "Y" finds y, whose spelling in the file is kept
  // while the blanks around its equals sign go.
  IniFile ini = IniFile::parse("[A]\nx=1\n\n[B]\ny = 2\n");
  ini.write("a", "Z", "3");
  ini.write("B", "Y", "4");
  ini.write("C", "w", "5");
  // The new key Z lands before the blank line that closes its section, not after it. The new
  // section is set off by a blank line of its own.
  EXPECT_EQ(ini.text(), "[A]\nx=1\nZ=3\n\n[B]\ny=4\n\n[C]\nw=5\n");
  EXPECT_EQ(ini.read("c", "W"), "5");
  EXPECT_EQ(ini.read("A", "missing"), std::nullopt);
}

// The three bytes of the mark stand directly before the first section header; read as part of that
// line, they would hide [SysOption]. They are kept on writing, and the added line takes over the
// file's CRLF ending.
TEST(IniFile, ByteOrderMarkIsKeptButNotRead) {
  IniFile ini = IniFile::parse("\xEF\xBB\xBF[SysOption]\r\nMemberPortNo=9001\r\n");
  EXPECT_EQ(ini.read("SysOption", "MemberPortNo"), "9001");
  ini.write("SysOption", "PolicePortNo", "9002");
  EXPECT_EQ(ini.text(), "\xEF\xBB\xBF[SysOption]\r\nMemberPortNo=9001\r\nPolicePortNo=9002\r\n");
}

// Blanks outside the quotes are dropped first, then one pair is removed if both ends carry the
// same quote. Blanks inside stay, as in " COM2 ". A single quote mark, an unmatched pair or quotes
// that begin inside the value are left alone.
TEST(IniFile, OnePairOfSurroundingQuotesIsDroppedAsTheProfileFormatDoes) {
  const std::pair<const char *, std::string> cases[] = {
      {R"(PortName="USB")", "USB"},
      {R"(PortName = "USB" )", "USB"},
      {R"(PortName="say "hi"")", R"(say "hi")"},
      {R"(PortName=""USB"")", R"("USB")"},
      {R"(PortName=" COM2 ")", " COM2 "},
      {R"(PortName='COM3')", "COM3"},
      {R"(PortName="")", ""},
      {R"(PortName=")", R"(")"},
      {R"(PortName="USB)", R"("USB)"},
      {R"(PortName="USB')", R"("USB')"},
      {R"(PortName=a"b")", R"(a"b")"},
  };
  for (const auto &[line, value] : cases)
    EXPECT_EQ(IniFile::parse(std::string("[MemberOption]\n") + line + "\n").read("MemberOption", "PortName"),
              value)
        << line;
  // A value that would lose its own quotes on reading is written inside one more pair.
  IniFile ini;
  // Each value must come back exactly as written: "USB" with its own quotes has to be stored with
  // a second pair around it, or reading would strip the first. All four overwrite the same key.
  for (const char *value : {R"("USB")", "'x'", "plain", R"(")"}) {
    ini.write("MemberOption", "CardTypeName", value);
    EXPECT_EQ(ini.read("MemberOption", "CardTypeName"), value);
  }
}

TEST_F(Settings, QuotedPortNameIsTheNameItself) {
  WriteFile(file, "[MemberOption]\r\nPortName=\"COM2\"\r\nCardTypeName=\"Mifare 1\"\r\n");
  Option option(file);
  option.load();
  EXPECT_EQ(option.get().portName, "COM2");
  // The port table compares exactly, so quotes left in the value would make this port unknown.
  EXPECT_EQ(Option::portNumber(option.get().portName), 1);
  EXPECT_EQ(option.get().cardTypeName, "Mifare 1");
}

// Goes from a missing file through a good one to one with a key a digit short, 11 instead of 12.
// The last is refused as a whole and the error names the key at fault.
TEST(InstallSettings, LoadsShippedValuesAndNamesWhatIsWrong) {
  TempDir dir;
  const auto file = dir.path() / "Install.ini";
  std::string error;
  EXPECT_FALSE(InstallSettings::load(file, &error));
  EXPECT_NE(error.find("not found"), std::string::npos);
  vexa_test::WriteInstallFile(dir.path());
  const auto s = InstallSettings::load(file, &error);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->defaultPassword, "qelvoz");
  EXPECT_EQ(s->memberKey, "3C91A6E05B27");
  EXPECT_EQ(s->pinPadKey, "A5C3E1F70B2D4968");
  WriteFile(file, "[Install]\nDefaultPassword=x\nMemberKey=3C91A6E05B2\nPinPadKey=A5C3E1F70B2D4968\n");
  EXPECT_FALSE(InstallSettings::load(file, &error));
  EXPECT_NE(error.find("MemberKey"), std::string::npos);
}

// Three stages with the same two paths: neither file exists, only the system file, then both. In
// the last stage the data folder's file wins although the system file is still there.
TEST(InstallSettings, DataFolderFirstThenTheSystemFileElseBothNamed) {
  TempDir data, etc;
  const auto system = etc.path() / "Install.ini";
  std::string error;
  EXPECT_FALSE(InstallSettings::find(data.path(), system, &error));
  // Both places are named when neither has the file, so whoever installs it can see where it may
  // go.
  EXPECT_NE(error.find((data.path() / "Install.ini").string()), std::string::npos) << error;
  EXPECT_NE(error.find(system.string()), std::string::npos) << error;

  WriteFile(system, "[Install]\nDefaultPassword=etc\nMemberKey=111111111111\nPinPadKey=2222222222222222\n");
  // Set to owner-only because a file that everyone may read is refused, and then this stage would
  // fail for a reason it does not test.
  std::filesystem::permissions(system,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto s = InstallSettings::find(data.path(), system, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->defaultPassword, "etc");

  vexa_test::WriteInstallFile(data.path());
  s = InstallSettings::find(data.path(), system, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->defaultPassword, "qelvoz");
}

// The key file is refused when anyone but its owner (and root) could change
// it or swap it, or when everyone could read it; the desk group may read it.
TEST(InstallSettings, RefusedWhenOthersCouldReadChangeOrSwapIt) {
  // The effective user is what the system checks when a file's owner is changed. Without root, the
  // two rows with another owner are left out and the others still run.
  const bool root = ::geteuid() == 0;
  const struct {
    const char *name;
    unsigned fileMode, folderMode;
    uid_t fileOwner, folderOwner;  // 0: left as made
    // None means the file must load; any other value must come with no settings and an error.
    InstallProblem want;
  } cases[] = {
      {"private", 0600, 0700, 0, 0, InstallProblem::None},
      {"group may read", 0640, 0750, 0, 0, InstallProblem::None},
      {"everyone may read", 0604, 0700, 0, 0, InstallProblem::ReadableByOthers},
      {"everyone may write", 0602, 0700, 0, 0, InstallProblem::WritableByOthers},
      {"group may write", 0620, 0700, 0, 0, InstallProblem::WritableByOthers},
      {"folder open to everyone", 0600, 0777, 0, 0, InstallProblem::UnsafeFolder},
      {"folder writable by others", 0600, 0703, 0, 0, InstallProblem::UnsafeFolder},
      {"owned by another user", 0600, 0755, 65534, 0, InstallProblem::ForeignOwner},
      {"folder owned by another user", 0600, 0755, 0, 65534, InstallProblem::UnsafeFolder},
  };
  for (const auto &c : cases) {
    if ((c.fileOwner || c.folderOwner) && !root) continue;  // only root gives files away
    TempDir dir;
    const auto folder = dir.path() / "etc";
    // A folder of its own inside the temporary one, so that its mode and owner can be changed
    // without touching the folder that cleans up.
    std::filesystem::create_directory(folder);
    vexa_test::WriteInstallFile(folder);
    const auto file = folder / "Install.ini";
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (c.fileOwner) {
      // A group of -1 leaves the group as it is, so the row changes the owner only.
      ASSERT_EQ(::chown(file.c_str(), c.fileOwner, static_cast<gid_t>(-1)), 0);
    }
    if (c.folderOwner) {
      ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
    }
    std::string error;
    // Starts with a value that no row expects, so None can only come from load having set it.
    InstallProblem problem = InstallProblem::Malformed;
    const auto s = InstallSettings::load(file, &error, &problem);
    EXPECT_EQ(problem, c.want) << c.name << ": " << error;
    EXPECT_EQ(s.has_value(), c.want == InstallProblem::None) << c.name;
    if (c.want != InstallProblem::None) {
      // A refusal must name the file by its full path, since more than one Install.ini can exist.
      EXPECT_NE(error.find(file.string()), std::string::npos) << c.name << ": " << error;
    }
    ::chmod(folder.c_str(), 0700);  // the folder's own clean-up
  }
}

// Every value present must be usable; each refusal names the key and the
// value; absent and empty keys keep their defaults.
TEST(SettingsCheck, EveryUnusableValueIsNamedAbsentKeysAreFine) {
  const struct {
    // A std::string with an explicit length where needed, because two rows contain NUL bytes at
    // which a C string would end. Such bytes, or a UTF-16 mark at the start, are reported as a
    // wrong encoding.
    std::string text;
    std::vector<std::string> want;  // one text per refusal, in the order given
  } cases[] = {
      {"", {}},
      {"[SysOption]\nMemberPortNo=\nAllowedClients=\n", {}},
      {"[SysOption]\nMemberPortNo=9000\nAllowedClients=10.0.0.0/8, 192.168.1.7;127.0.0.1/32\n", {}},
      {"[SysOption]\nMemberPortNo=99999999999\n",
       {"[SysOption] MemberPortNo=99999999999 is not a number from 0 to 65535"}},
      {"[SysOption]\nMemberPortNo=70000\n",
       {"[SysOption] MemberPortNo=70000 is not a number from 0 to 65535"}},
      {"[SysOption]\nMaxConnections=0\nReadTimeoutSeconds=-1\n",
       {"[SysOption] MaxConnections=0 is not a number from 1 to 1048576",
        "[SysOption] ReadTimeoutSeconds=-1 is not a number from 0 to 86400"}},
      {"[SysOption]\nMaxOpenConnections=0\nMaxConnectionsPerClient=x\n",
       {"[SysOption] MaxOpenConnections=0 is not a number from 1 to 1048576",
        "[SysOption] MaxConnectionsPerClient=x is not a number from 1 to 1048576"}},
      // Any non-zero number is true here, as stored files may have it.
      {"[DoorlockOption]\nUseNativeDoorlockDb=5\nDelayMinutes=-300000\n", {}},
      {"[DoorlockOption]\nSaveDoorlockRecord=2\n",
       {"[DoorlockOption] SaveDoorlockRecord=2 is not a number from 0 to 1"}},
      {"[SysOption]\nAllowedClients=127.0.0.1/33\n",
       {"[SysOption] AllowedClients entry \"127.0.0.1/33\" is neither an IPv4 address nor a network "
        "a.b.c.d/n "
        "(n from 0 to 32)"}},
      {"[SysOption]\nAllowedClients=127.1\n", {"AllowedClients entry \"127.1\""}},
      {"[SysOption]\nAllowedClients=::1\n", {"AllowedClients entry \"::1\""}},
      {"[SysOption]\nAllowedClients=garbage\n", {"AllowedClients entry \"garbage\""}},
      {"[SysOption]\nAllowedClients=a,b/33\n",
       {"AllowedClients entry \"a\"", "AllowedClients entry \"b/33\""}},
      {"[SysOption]\nAllowedClients=10.0.0.1/\n", {"AllowedClients entry \"10.0.0.1/\""}},
      {"[MemberOption]\nBlock=7\nPortName=COM9\n",
       {"[MemberOption] Block=7 is a sector trailer",
        "[MemberOption] PortName=COM9 is neither USB, COM1 to COM6 nor a device path"}},
      {std::string("\xFF\xFE[\0S\0", 6), {"the file is in UTF-16"}},
      {std::string("[SysOption]\nMemberPortNo=0\0\n", 28), {"the file is in UTF-16"}},
  };
  for (const auto &c : cases) {
    const auto got = settingsProblems(c.text);
    // Stops the test on a different count, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NE(got[i].find(c.want[i]), std::string::npos) << got[i];
  }
}

}  // namespace

// The shipped sample names every key with its default: a start takes it as it
// is, and --check finds no key it does not know.
TEST(SettingsCheck, SampleOptionFileIsCompleteAndAccepted) {
  const char *source = std::getenv("VEXA_SOURCE_DIR");
  // Skipped and not failed without the variable, since the sample can't be found from the test
  // binary alone.
  if (!source) GTEST_SKIP() << "VEXA_SOURCE_DIR not set (run through ctest)";
  const std::string text = vexa_test::ReadFile(std::filesystem::path(source) / "packaging/Option.ini.sample");
  EXPECT_TRUE(vexa::settingsProblems(text).empty());
  // Asked separately, because settingsProblems judges values, whereas this lists names.
  EXPECT_TRUE(vexa::unknownSettings(text).empty());
  const vexa::IniFile ini = vexa::IniFile::parse(text);
  // Absent keys are no problem to settingsProblems, so their presence is tested one by one. An
  // empty value still counts as present.
  for (const char *key : {"MemberPortNo", "DoorlockPortNo", "PolicePortNo", "ScanPortNo", "ListenAddress",
                          "AllowedClients", "MaxConnections", "MaxOpenConnections", "MaxConnectionsPerClient",
                          "MaxRequestsPerClient", "ReadTimeoutSeconds", "WriteTimeoutSeconds"})
    EXPECT_TRUE(ini.read("SysOption", key)) << key;
  // Freshly built values carry the defaults in the code, so changing one of the five compared
  // below without changing the sample fails here.
  const vexa::SysOption::Values defaults;
  // Read straight from the parsed text, with neither a settings file nor a built-in password
  // involved.
  const vexa::SysOption::Values sample = vexa::SysOption::readValues(ini);
  EXPECT_EQ(sample.memberPortNo, defaults.memberPortNo);
  EXPECT_EQ(sample.maxRequestsPerClient, defaults.maxRequestsPerClient);
  EXPECT_EQ(sample.writeTimeoutSeconds, defaults.writeTimeoutSeconds);
  EXPECT_EQ(sample.readTimeoutSeconds, defaults.readTimeoutSeconds);
  EXPECT_EQ(sample.maxOpenConnections, defaults.maxOpenConnections);
}
