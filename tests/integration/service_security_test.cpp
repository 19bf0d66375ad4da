// What the service must never do with secrets and with hostile requests:
// passwords, keys and PINs stay out of its log and data files and out of the
// built programs; XML built to exhaust a parser (nested entities, deep
// nesting, masses of attributes) is refused or answered at bounded cost; and
// nothing a request names (external entities, XInclude, paths as values) is
// ever opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "doorlock/BaseDoorlock.h"
#include "fixed_clock.h"
#include "protocol/TcpServer.h"
#include "root/ServiceCore.h"
#include "service_test_util.h"
#include "tcp_client.h"
#include "vexsim_process.h"

using namespace vexa_test;

namespace {

// Values no file of the service may hold, with what each stands for.
struct Secret {
  std::string what, text;
};

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HexBytes(const std::string &hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A key as text in either case and as raw bytes.
void AddKey(std::vector<Secret> &secrets, const std::string &what, const std::string &hex) {
  secrets.push_back({what, hex});
  secrets.push_back({what + " (lower case)", Lower(hex)});
  secrets.push_back({what + " (bytes)", HexBytes(hex)});
}

// Every "file: secret" found under `dir`, Install.ini (where the secrets
// belong) left out.
std::vector<std::string> SecretsIn(const std::filesystem::path &dir, const std::vector<Secret> &secrets) {
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "Install.ini") continue;
    const std::string text = ReadFile(e.path());
    for (const Secret &s : secrets)
      if (text.find(s.text) != std::string::npos)
        found.push_back(e.path().filename().string() + ": " + s.what);
  }
  return found;
}

// Peak resident set of a process, in KiB.
long PeakRssKib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

const char kInstall[] =
    "[Install]\nDefaultPassword=Yq-inst4ll-Pw\nMemberKey=5E1D9A7C3B4F\nPinPadKey=9D2B7E4A1C6F8035\n";

std::vector<Secret> InstallSecrets() {
  std::vector<Secret> s{{"default password", "Yq-inst4ll-Pw"}};
  AddKey(s, "member key", "5E1D9A7C3B4F");
  AddKey(s, "PIN pad key", "9D2B7E4A1C6F8035");
  return s;
}

// VexaMember as a program in member mode, its data folder `data`.
struct MemberService {
  std::filesystem::path data;
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;

  MemberService(const std::filesystem::path &folder, const std::filesystem::path &reader,
                const std::string &sysOptions = "")
      : data(folder) {
    std::filesystem::create_directories(data);
    WriteFile(data / "Install.ini", kInstall);
    ::chmod((data / "Install.ini").c_str(), 0600);
    WriteFile(data / "Option.ini", "[SysOption]\nMemberPortNo=0\n" + sysOptions +
                                       "[MemberOption]\nPortName=" + reader.string() + "\n");
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{Env("VEXAMEMBER"), "--headless", "--data-dir", data.string(), "--port-file",
                                 (data / "service.port").string()},
        data, "service");
    port = WaitForPortFile(data / "service.port", *process);
  }
  // Stops the service; its exit status.
  int Stop() {
    process->Signal(SIGTERM);
    return process->Wait(30000);
  }
  // One request; what came back. The generous limit only keeps a hung
  // service from hanging the test: every request here is answered at once.
  TcpReply Ask(const std::string &bytes) { return TcpExchange(port, {bytes}, 30000); }
};

TEST(Secrets, MemberServiceKeepsPasswordKeysAndPinOutOfItsFiles) {
  if (Env("VEXSIM").empty() || Env("VEXAMEMBER").empty()) GTEST_SKIP() << "VEXSIM/VEXAMEMBER not set";
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "sim");
  VexsimProcess sim(dir.path() / "sim");
  ASSERT_TRUE(sim.ready());
  // An administrator password typed into Option.ini by hand: taken, then kept hashed.
  MemberService service(dir.path() / "data", sim.link(), "Password=Opt-Pl4in-Pw\n");
  ASSERT_NE(service.port, 0) << service.process->Stderr();

  // A card whose member sector opens only with the installation's member key.
  ASSERT_EQ(sim.Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(sim.Control("block 7 5E1D9A7C3B4FFF078069FFFFFFFFFFFF"), "");
  EXPECT_EQ(service.Ask(Framed("<R type=\"WriteMemberCard\"><a/><b>31337</b><c/><d/><e/></R>")).bytes,
            MemberResponse("200", "写卡成功", "31337"));
  ASSERT_EQ(sim.Control("pin 482916 200"), "");
  // The PIN goes to the hotel system in the response, and nowhere else.
  EXPECT_EQ(service.Ask(Framed("<R type=\"ReadMemberCard\"><a/><b>1</b></R>")).bytes,
            MemberResponse("200", "读卡成功", "31337", "482916"));
  // The PIN pad got the installation's key (so the key did pass through the service).
  EXPECT_NE(sim.Control("frames 200").find("9D2B7E4A1C6F8035"), std::string::npos);
  EXPECT_EQ(service.Stop(), 0);

  std::vector<Secret> secrets = InstallSecrets();
  secrets.push_back({"administrator password", "Opt-Pl4in-Pw"});
  secrets.push_back({"PIN", "482916"});
  EXPECT_EQ(SecretsIn(service.data, secrets), std::vector<std::string>{});
  // The files looked at are the ones the service wrote.
  EXPECT_NE(ReadFile(service.data / "Option.ini").find("Password=$argon2id$"), std::string::npos);
  EXPECT_NE(ReadLogFile(service.data).find("读卡成功"), std::string::npos);
}

class KeepingDoorlock final : public vexa::BaseDoorlock {
 public:
  void showOptions() override {}
  bool openPort() override { return true; }
  bool beep() override { return true; }
  bool closePort() override { return true; }
  bool issueCard(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                 vexa::DateTime, vexa::DateTime, vexa::DateTime, vexa::DateTime, bool,
                 int64_t &cardNo) override {
    cardNo = 4242;
    return true;
  }
  bool readCard(int64_t &cardNo) override {
    cardNo = 4242;
    return true;
  }
  bool eraseCard() override { return true; }
};

TEST(Secrets, DoorlockServiceKeepsPasswordAndKeysOutOfItsFiles) {
  TempDir dir;
  WriteFile(dir.path() / "Option.ini", "[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n");
  vexa_test::FixedClock clock({2026, 12, 15, 9, 0, 0});
  const auto install = vexa::InstallSettings::parse(kInstall, nullptr);
  ASSERT_TRUE(install);
  {
    vexa::ServiceCore core(dir.path(), *install, clock, vexa::InterfaceMode::Doorlock);
    core.installDoorlockDevice(std::make_shared<KeepingDoorlock>());
    // The password changed as the password dialog does it.
    core.sysOption().setPassword("New-Adm1n-Pw");
    ASSERT_TRUE(core.sysOption().save());
    const auto server = core.createListener();
    std::string error;
    ASSERT_TRUE(server->start(&error, 0)) << error;
    const std::string issue =
        "<R type=\"IssueCard\"><a/><b>REG-7</b><c>00</c><d>01</d><e>01</e><f>Guest</f><g>2026-12-15</g>"
        "<h>14:00</h><i>2026-12-17</i><j>12:00</j><k>0</k></R>";
    for (const std::string &request :
         {issue, std::string("<R type=\"ReadCard\"/>"), std::string("<R type=\"EraseCard\"/>")})
      EXPECT_NE(TcpExchange(server->port(), {Framed(request)}).bytes.find("<ResultCode>200</ResultCode>"),
                std::string::npos)
          << request;
    server->stop();
  }
  ASSERT_TRUE(std::filesystem::exists(dir.path() / vexa::ServiceCore::kRecordStoreFile));
  std::vector<Secret> secrets = InstallSecrets();
  secrets.push_back({"administrator password", "New-Adm1n-Pw"});
  EXPECT_EQ(SecretsIn(dir.path(), secrets), std::vector<std::string>{});
}

TEST(Secrets, BuiltProgramsCarryNoShippedPasswordOrKey) {
  // The shipped installation values live in Install.ini only; a program
  // holding them would hand every installation the same secrets.
  std::vector<Secret> secrets{{"shipped default password", "qelvoz"}};
  AddKey(secrets, "shipped member key", "3C91A6E05B27");
  AddKey(secrets, "shipped PIN pad key", "A5C3E1F70B2D4968");
  int scanned = 0;
  for (const char *var : {"VEXDRV_SO", "VEXAMEMBER", "VEXSIM", "VEXA_REQUEST"}) {
    const std::string file = Env(var);
    if (file.empty()) continue;
    const std::string bytes = ReadFile(file);
    ASSERT_FALSE(bytes.empty()) << file;
    ++scanned;
    for (const Secret &s : secrets)
      EXPECT_EQ(bytes.find(s.text), std::string::npos) << file << ": " << s.what;
  }
  if (scanned == 0) GTEST_SKIP() << "no program named in the environment";
}

// A service without a reader: every request it performs fails at once with
// its 500 response, so what is measured here is the request path alone.
struct HostileRequests : ::testing::Test {
  TempDir dir;
  std::unique_ptr<MemberService> service;

  void SetUp() override {
    if (Env("VEXAMEMBER").empty()) GTEST_SKIP() << "VEXAMEMBER not set";
    service = std::make_unique<MemberService>(dir.path() / "data", dir.path() / "no-reader");
    ASSERT_NE(service->port, 0) << service->process->Stderr();
  }
  void TearDown() override {
    if (service) {
      EXPECT_EQ(service->Stop(), 0);
    }
  }
  std::string Log() { return ReadLogFile(service->data); }
};

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Nested entities, each ten of the one before: "&lol9;" would be 10^9 "lol"s.
std::string BillionLaughs(const std::string &root) {
  std::string dtd = "<!DOCTYPE R [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    dtd += "\">";
  }
  return dtd + "]>" + root;
}

TEST_F(HostileRequests, ParserBombsCostBoundedMemoryAndGetTheRefusal) {
  const std::string read0 = "<R type=\"ReadMemberCard\"><a/><b>0</b></R>";
  const std::string failed = MemberResponse("500", "读卡失败", "");
  ASSERT_EQ(service->Ask(Framed(read0)).bytes, failed);
  const long before = PeakRssKib(service->process->pid());
  ASSERT_GT(before, 0);

  std::string attributes;
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  std::string someAttributes;
  for (int i = 0; i < 1000; ++i) someAttributes += " a" + std::to_string(i) + "=\"x\"";
  struct Case {
    const char *name;
    std::string request;
    std::string expected;  // "" for no response, the connection closed
  };
  const std::vector<Case> cases = {
      // Entities are never expanded: the flag reads "&lol9;", not an integer.
      {"billion laughs", Framed(BillionLaughs("<R type=\"ReadMemberCard\"><a/><b>&lol9;</b></R>")), ""},
      {"billion laughs, unread",
       Framed(BillionLaughs("<R type=\"ReadMemberCard\"><a>&lol9;</a><b>0</b></R>")), failed},
      {"entity in an attribute", Framed(BillionLaughs("<R type=\"&lol9;\"><a/><b>0</b></R>")), ""},
      {"parameter entities", Framed("<!DOCTYPE R [<!ENTITY % p \"<!ENTITY &#37; q 'x'>\"> %p; %q;]>" + read0),
       failed},
      {"100k levels", Framed(Repeat("<a>", 100000) + Repeat("</a>", 100000)), ""},
      {"100k levels unclosed", Repeat("<a>", 100000), ""},
      {"2000 levels in a child",
       Framed("<R type=\"ReadMemberCard\"><a>" + Repeat("<n>", 2000) + Repeat("</n>", 2000) +
              "</a><b>0</b></R>"),
       failed},
      {"100k attributes", Framed("<R" + attributes + " type=\"ReadMemberCard\"><a/><b>0</b></R>"), ""},
      {"1000 attributes", Framed("<R" + someAttributes + " type=\"ReadMemberCard\"><a/><b>0</b></R>"),
       failed},
      {"4000 children", Framed("<R type=\"ReadMemberCard\"><a/><b>0</b>" + Repeat("<c/>", 4000) + "</R>"),
       failed},
  };
  for (const Case &c : cases) {
    for (int round = 0; round < 3; ++round) {
      const TcpReply r = service->Ask(c.request);
      EXPECT_EQ(r.bytes, c.expected) << c.name;
      // Refused or answered, the service ends the connection: no time-out.
      EXPECT_TRUE(r.closed || r.error == ECONNRESET) << c.name << " error " << r.error;
    }
  }
  EXPECT_EQ(service->Ask(Framed(read0)).bytes, failed);
  // Requests stop at 16 KiB, so their parsing costs at most a few times
  // that; one expanded bomb would take gigabytes. 64 MiB is far from both.
  const long after = PeakRssKib(service->process->pid());
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
}

TEST_F(HostileRequests, NothingARequestNamesIsOpened) {
  // A file with content to leak, and a FIFO: opening it to read would block
  // until a writer comes, so a request that opened it would go unanswered.
  const std::filesystem::path secret = dir.path() / "content.txt";
  const std::filesystem::path fifo = dir.path() / "fifo";
  WriteFile(secret, "LEAKED-CONTENT-5501");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto write = [](const std::string &prologue, const std::string &cardNo, const std::string &attrs = "") {
    return Framed(prologue + "<R type=\"WriteMemberCard\"" + attrs + "><a/><b>" + cardNo +
                  "</b><c/><d/><e/></R>");
  };
  const std::string xinclude = " xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
  for (const std::filesystem::path &target : {secret, fifo}) {
    const std::string path = target.string(), url = "file://" + path;
    struct Case {
      std::string name, request, cardNo;  // the CardNo echoed back
    };
    const std::vector<Case> cases = {
        {"external entity", write("<!DOCTYPE R [<!ENTITY x SYSTEM \"" + url + "\">]>", "&x;"), "&amp;x;"},
        {"external parameter entity", write("<!DOCTYPE R [<!ENTITY % x SYSTEM \"" + url + "\"> %x;]>", "1"),
         "1"},
        {"external DTD", write("<!DOCTYPE R SYSTEM \"" + url + "\">", "1"), "1"},
        {"XInclude", write("", "<xi:include href=\"" + url + "\" parse=\"text\"/>", xinclude), ""},
        {"XInclude, relative",
         write("", "<xi:include href=\"" + target.filename().string() + "\"/>", xinclude), ""},
        {"stylesheet", write("<?xml-stylesheet type=\"text/xsl\" href=\"" + url + "\"?>", "1"), "1"},
        {"path", write("", path), path},
        {"relative path", write("", "../../../../../../.." + path), "../../../../../../.." + path},
        {"shell", write("", "$(cat " + path + ")`cat " + path + "`|cat " + path),
         "$(cat " + path + ")`cat " + path + "`|cat " + path},
    };
    for (const Case &c : cases) {
      const TcpReply r = service->Ask(c.request);
      EXPECT_EQ(r.bytes, MemberResponse("500", "写卡失败", c.cardNo)) << c.name << " " << path;
      EXPECT_TRUE(r.closed) << c.name << " " << path;
    }
    // A path where the card channel goes.
    EXPECT_EQ(service->Ask(Framed("<R type=\"ReadMemberCard\"><a/><b>0</b><c>" + path + "</c></R>")).bytes,
              MemberResponse("500", "读卡失败", ""));
  }
  // Nobody holds the FIFO open for reading now (that would let this open succeed).
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, ENXIO);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(Log().find("LEAKED-CONTENT-5501"), std::string::npos);
}

}  // namespace
