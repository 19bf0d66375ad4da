// Option.ini: defaults, case-insensitive names, in-place atomic saves, the
// administrator password kept as a hash, and the installation settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/AdminPassword.h"
#include "app/IniFile.h"
#include "app/InstallSettings.h"
#include "app/OptionUnit.h"
#include "app/SysOptionUnit.h"
#include "service_test_util.h"

using namespace vexa;
using vexa_test::ReadFile;
using vexa_test::TempDir;
using vexa_test::WriteFile;

namespace {

struct Settings : ::testing::Test {
  TempDir dir;
  std::filesystem::path file = dir.path() / "Option.ini";
};

TEST_F(Settings, NoFileGivesEveryDefaultAndCreatesNothing) {
  TOption option(file);
  option.Load();
  TSysOption sys(file, "qelvoz");
  sys.Load();
  const auto o = option.Get();
  const auto s = sys.Get();
  EXPECT_EQ(o.PortName, "USB");
  EXPECT_EQ(o.Block, 4);
  EXPECT_FALSE(o.IsInputPwd);
  EXPECT_EQ(o.CardTypeName, "Mifare 1");
  EXPECT_EQ(s.MemberPortNo, 8883);
  EXPECT_EQ(s.DoorlockPortNo, 8886);
  EXPECT_EQ(s.PolicePortNo, 8885);
  EXPECT_EQ(s.ScanPortNo, 8881);
  EXPECT_EQ(s.DelayMinutes, 0);
  EXPECT_EQ(s.DelayMinutes2, 0);
  EXPECT_FALSE(s.UseNativeDoorlockDb);
  EXPECT_FALSE(s.SaveDoorlockRecord);
  EXPECT_EQ(s.ListenAddress, "0.0.0.0");
  EXPECT_EQ(s.AllowedClients, "");
  EXPECT_EQ(s.MaxConnections, 64);
  EXPECT_EQ(s.ReadTimeoutSeconds, 60);
  EXPECT_TRUE(sys.CheckPassword("qelvoz"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Settings, NamesMatchWithoutCaseAndBadNumbersReadAsDefaults) {
  WriteFile(file,
            "[memberoption]\r\nportname = com2\r\nBLOCK=abc\r\nIsInputPwd=1\r\n"
            "[SYSOPTION]\r\nmemberportno=9000\r\nPolicePortNo=12x\r\nDoorlockPortNo= 7 \r\n"
            "[DoorlockOption]\r\nUseNativeDoorlockDb=5\r\nSaveDoorlockRecord=no\r\nDelayMinutes=-30\r\n");
  TOption option(file);
  option.Load();
  TSysOption sys(file, "qelvoz");
  sys.Load();
  EXPECT_EQ(option.Get().PortName, "com2");
  EXPECT_EQ(option.Get().Block, 4);
  EXPECT_TRUE(option.Get().IsInputPwd);
  EXPECT_EQ(sys.Get().MemberPortNo, 9000);
  EXPECT_EQ(sys.Get().PolicePortNo, 8885);
  EXPECT_EQ(sys.Get().DoorlockPortNo, 7);
  EXPECT_TRUE(sys.Get().UseNativeDoorlockDb);
  EXPECT_FALSE(sys.Get().SaveDoorlockRecord);
  EXPECT_EQ(sys.Get().DelayMinutes, -30);
  // The port table matches exactly: lower-case com2 is no port.
  EXPECT_EQ(TOption::PortNumber("com2"), std::nullopt);
}

TEST(PortNumber, Table) {
  const std::pair<const char *, std::optional<int>> cases[] = {
      {"USB", 0}, {"COM1", 0}, {"COM2", 1}, {"COM3", 2}, {"COM4", 3}, {"COM5", 4}, {"COM6", 5},
      {"COM7", std::nullopt}, {"usb", std::nullopt}, {"", std::nullopt}, {" COM2", std::nullopt}};
  for (const auto &[name, number] : cases) EXPECT_EQ(TOption::PortNumber(name), number) << name;
}

TEST_F(Settings, SaveUpdatesInPlaceKeepsForeignSectionsAndWritesAllKeys) {
  const std::string before =
      "; front desk 3\r\n[Custom]\r\nFoo=bar\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=5\r\n"
      "[MemberOption]\r\nPortName=COM3\r\n[Tail]\r\nx=1\r\n";
  WriteFile(file, before);
  TSysOption sys(file, "qelvoz");
  sys.Load();
  ASSERT_TRUE(sys.Save());
  TOption option(file);
  option.Load();
  auto v = option.Get();
  v.Block = 8;
  option.Set(v);
  ASSERT_TRUE(option.Save());

  const std::string after = ReadFile(file);
  EXPECT_TRUE(after.starts_with("; front desk 3\r\n[Custom]\r\nFoo=bar\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"))
      << after;
  EXPECT_NE(after.find("[MemberOption]\r\nPortName=COM3\r\nBlock=8\r\nIsInputPwd=0\r\nCardTypeName=Mifare 1\r\n[Tail]\r\nx=1\r\n"),
            std::string::npos)
      << after;
  for (const char *key : {"DoorlockPortNo=8886", "PolicePortNo=8885", "MemberPortNo=8883", "ScanPortNo=8881",
                          "DelayMinutes=0", "DelayMinutes2=0", "SaveDoorlockRecord=0", "Password=$argon2id$"})
    EXPECT_NE(after.find(key), std::string::npos) << key;
  // No temporary file is left beside it.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(Settings, PasswordIsSavedAsHashAndVerified) {
  TSysOption sys(file, "qelvoz");
  sys.Load();
  sys.SetPassword("  N3w-Secret ");
  ASSERT_TRUE(sys.Save());
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("N3w-Secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TSysOption reloaded(file, "qelvoz");
  reloaded.Load();
  EXPECT_TRUE(IsPasswordHash(reloaded.StoredPassword()));
  EXPECT_TRUE(reloaded.CheckPassword("N3w-Secret"));
  EXPECT_TRUE(reloaded.CheckPassword("\tN3w-Secret  "));
  EXPECT_FALSE(reloaded.CheckPassword("n3w-secret"));
  EXPECT_FALSE(reloaded.CheckPassword("qelvoz"));
}

TEST_F(Settings, HandWrittenPlainPasswordIsAcceptedAndReplacedByItsHash) {
  WriteFile(file, "[SysOption]\nPassword=frontdesk\nMemberPortNo=8883\n[Other]\nk=v\n");
  TSysOption sys(file, "qelvoz");
  sys.Load();
  EXPECT_TRUE(sys.CheckPassword("frontdesk"));
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("frontdesk"), std::string::npos) << text;
  EXPECT_NE(text.find("Password=$argon2id$"), std::string::npos);
  EXPECT_NE(text.find("[Other]\nk=v\n"), std::string::npos);
}

TEST_F(Settings, EmptyPasswordCanBeSetAndThenPasses) {
  TSysOption sys(file, "qelvoz");
  sys.Load();
  sys.SetPassword("");
  ASSERT_TRUE(sys.Save());
  TSysOption reloaded(file, "qelvoz");
  reloaded.Load();
  EXPECT_TRUE(reloaded.CheckPassword("  "));
  EXPECT_FALSE(reloaded.CheckPassword("qelvoz"));
}

TEST(AdminPasswordRule, TrimmedExactComparison) {
  const std::string hash = HashPassword("Secret");
  for (const std::string &stored : {std::string("Secret"), hash}) {
    EXPECT_TRUE(AdminPasswordMatches(stored, "Secret"));
    EXPECT_TRUE(AdminPasswordMatches(stored, " \r\nSecret\t"));
    EXPECT_FALSE(AdminPasswordMatches(stored, "secret"));
    EXPECT_FALSE(AdminPasswordMatches(stored, "Sec ret"));
    EXPECT_FALSE(AdminPasswordMatches(stored, ""));
  }
}

TEST(IniFile, WriteAddsMissingSectionAndKeyWithoutTouchingOtherLines) {
  TIniFile ini = TIniFile::Parse("[A]\nx=1\n\n[B]\ny = 2\n");
  ini.Write("a", "Z", "3");
  ini.Write("B", "Y", "4");
  ini.Write("C", "w", "5");
  EXPECT_EQ(ini.Text(), "[A]\nx=1\nZ=3\n\n[B]\ny=4\n\n[C]\nw=5\n");
  EXPECT_EQ(ini.Read("c", "W"), "5");
  EXPECT_EQ(ini.Read("A", "missing"), std::nullopt);
}

TEST(IniFile, ByteOrderMarkIsKeptButNotRead) {
  TIniFile ini = TIniFile::Parse("\xEF\xBB\xBF[SysOption]\r\nMemberPortNo=9001\r\n");
  EXPECT_EQ(ini.Read("SysOption", "MemberPortNo"), "9001");
  ini.Write("SysOption", "PolicePortNo", "9002");
  EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[SysOption]\r\nMemberPortNo=9001\r\nPolicePortNo=9002\r\n");
}

TEST(InstallSettings, LoadsShippedValuesAndNamesWhatIsWrong) {
  TempDir dir;
  const auto file = dir.path() / "Install.ini";
  std::string error;
  EXPECT_FALSE(TInstallSettings::Load(file, &error));
  EXPECT_NE(error.find("not found"), std::string::npos);
  vexa_test::WriteInstallFile(dir.path());
  const auto s = TInstallSettings::Load(file, &error);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DefaultPassword, "qelvoz");
  EXPECT_EQ(s->MemberKey, "3C91A6E05B27");
  EXPECT_EQ(s->PinPadKey, "A5C3E1F70B2D4968");
  WriteFile(file, "[Install]\nDefaultPassword=x\nMemberKey=3C91A6E05B2\nPinPadKey=A5C3E1F70B2D4968\n");
  EXPECT_FALSE(TInstallSettings::Load(file, &error));
  EXPECT_NE(error.find("MemberKey"), std::string::npos);
}

}  // namespace
