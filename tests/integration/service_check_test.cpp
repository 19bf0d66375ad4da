// `VexaMember --check`: a healthy folder passes; each problem it knows is
// named on a PROBLEM line with exit status 1; nothing on disk changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "service_test_util.h"
#include "tcp_client.h"
#include "vexsim_process.h"

using namespace vexa_test;

namespace {

namespace fs = std::filesystem;

// Every file below the folder with its contents and mode.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A missing folder gives an empty map instead of an exception, so the MissingFolder case can
  // still compare a before and an after: both are empty.
  if (!fs::exists(dir, ec)) return files;
  for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
    const auto perms = static_cast<unsigned>(e.status(ec).permissions());
    // The mode goes in as a decimal number ahead of the contents: a file of mode 0600 holding "x"
    // becomes "384:x". A changed mode with the same bytes therefore shows up as a difference,
    // while time stamps play no part.
    files[e.path().string()] =
        std::to_string(perms) + ":" + (e.is_regular_file(ec) ? ReadFile(e.path()) : "");
  }
  return files;
}

// Cuts the output at its newlines and keeps the lines that begin with the PROBLEM mark, so that
// tests can count problems as well as search them. The mark stays on the line.
std::vector<std::string> ProblemLines(const std::string &out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    // The last line may lack a newline: find then gives npos, which min cuts down to the size of
    // the output. The following end + 1 lies past that size and ends the loop.
    const size_t end = std::min(out.find('\n', start), out.size());
    if (out.compare(start, 9, "PROBLEM: ") == 0) lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Each test gets its own healthy folder, which it then spoils in one respect. The members are
// initialised in the order written here, so dir has to stay ahead of the two paths built from it.
struct Check : ::testing::Test {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path reader = dir.path() / "reader";  // stands in for the serial port
  std::string exe = Env("VEXAMEMBER");

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on to start a program
    // with an empty name.
    if (exe.empty()) GTEST_SKIP() << "VEXAMEMBER not set";
    fs::create_directory(data);
    // The file lies beside the data folder, not in it, so removing it or changing its mode never
    // shows in a snapshot of the data folder.
    WriteFile(reader, "");
    WriteInstallFile(data);
    // A plain password: a service start would replace it by its hash.
    WriteOption("[SysOption]\nMemberPortNo=0\nPassword=plain\n[MemberOption]\nPortName=" + reader.string() +
                "\n");
  }
  // Callers pass the complete text of the file. That is why the cases repeat MemberPortNo=0 and
  // PortName: a case that must yield exactly one PROBLEM line needs its other settings in order.
  void WriteOption(const std::string &text) { WriteFile(data / "Option.ini", text); }

  // Runs the check on `folder`; its exit status, its standard output.
  std::pair<int, std::string> Run(const fs::path &folder, const std::vector<std::string> &more = {}) {
    std::vector<std::string> argv{exe, "--check", "--data-dir", folder.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    ChildProcess check(argv, dir.path(), "check");
    // The wait comes before the output is read, so the text belongs to a finished run.
    const int status = check.Wait(10000);
    return {status, check.Stdout()};
  }
};

TEST_F(Check, HealthyFolderPassesAndIsLeftAsItWas) {
  const auto before = Snapshot(data);
  const auto [status, out] = Run(data);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(ProblemLines(out).empty()) << out;
  EXPECT_NE(out.find("OK: data folder " + data.string() + " exists and is writable"), std::string::npos)
      << out;
  EXPECT_NE(out.find("OK: Install.ini " + (data / "Install.ini").string() + " found, private (mode 0600)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("PortName=" + reader.string()), std::string::npos) << out;
  EXPECT_NE(out.find("OK: serial port " + reader.string()), std::string::npos) << out;
  EXPECT_NE(out.find("OK: GBK text conversion available"), std::string::npos) << out;
  EXPECT_EQ(Snapshot(data), before);  // the plain password included
}

struct Problem {
  const char *name;
  bool rootIgnores;                          // a permission root is not held to
  std::function<fs::path(Check &)> arrange;  // returns the folder to check
  std::function<std::string(Check &)> line;  // text the PROBLEM line holds
  // The settings cannot be read at all, so the default port 8883 is looked
  // at, which another program on this machine may hold at that moment (a
  // service other tests started): a line about it may come as well.
  bool defaultPort = false;
};

// Whether a PROBLEM line is about the default port being held.
bool AboutTheDefaultPort(const std::string &line) {
  return line.find("port 0.0.0.0:8883 ") != std::string::npos;
}

// GoogleTest finds this overload through the argument's type and prints the case by name instead
// of dumping the bytes of the struct.
void PrintTo(const Problem &p, std::ostream *os) {
  *os << p.name;
}

struct CheckProblem : Check, ::testing::WithParamInterface<Problem> {};

TEST_P(CheckProblem, NamedWithExitStatusOneAndNothingChanged) {
  const Problem &p = GetParam();
  if (p.rootIgnores && ::geteuid() == 0) GTEST_SKIP() << "root is not held to file modes";
  std::optional<vexa_test::HeldPort> heldPort;
  if (std::string(p.name) == "PortTaken") {
    heldPort.emplace();
    ASSERT_TRUE(heldPort->ok());
    WriteOption("[SysOption]\nListenAddress=127.0.0.1\nMemberPortNo=" + std::to_string(heldPort->port()) +
                "\n[MemberOption]\nPortName=" + reader.string() + "\n");
  }
  const fs::path folder = p.arrange(*this);
  const auto before = Snapshot(folder);
  const auto [status, out] = Run(folder);
  heldPort.reset();
  EXPECT_EQ(status, 1) << out;
  const auto problems = ProblemLines(out);
  const std::string expected = p.line(*this);
  EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                          [&](const std::string &l) { return l.find(expected) != std::string::npos; }))
      << "wanted \"" << expected << "\" in\n"
      << out;
  if (folder == data) {
    // The one thing wrong, nothing else.
    const auto others = std::count_if(problems.begin(), problems.end(), [&](const std::string &l) {
      return !(p.defaultPort && AboutTheDefaultPort(l));
    });
    EXPECT_EQ(others, 1) << out;
  }
  EXPECT_EQ(Snapshot(folder), before);
  EXPECT_EQ(fs::exists(folder), folder == data);
  std::error_code ec;  // the folder's own clean-up needs them back
  for (auto &f : {data, data / "Option.ini"})
    fs::permissions(f, fs::perms::owner_all, fs::perm_options::add, ec);
}

const Problem kProblems[] = {
    {"MissingFolder", false, [](Check &c) { return c.dir.path() / "absent"; },
     [](Check &c) {
       return "data folder " + (c.dir.path() / "absent").string() + " does not exist -- create it";
     }},
    {"ReadOnlyFolder", true,
     [](Check &c) {
       fs::permissions(c.data, fs::perms(0500));
       return c.data;
     },
     [](Check &) { return std::string("is not writable by this user"); }},
    {"InstallReadableByOthers", false,
     [](Check &c) {
       fs::permissions(c.data / "Install.ini", fs::perms(0604));
       return c.data;
     },
     [](Check &c) { return "chmod o-r " + (c.data / "Install.ini").string(); }},
    {"InstallWritableByOthers", false,
     [](Check &c) {
       fs::permissions(c.data / "Install.ini", fs::perms(0602));
       return c.data;
     },
     [](Check &c) { return "chmod go-w " + (c.data / "Install.ini").string(); }},
    {"InstallWritableByGroup", false,
     [](Check &c) {
       fs::permissions(c.data / "Install.ini", fs::perms(0620));
       return c.data;
     },
     [](Check &c) { return "chmod go-w " + (c.data / "Install.ini").string(); }},
    {"InstallFolderWritableByOthers", false,
     [](Check &c) {
       fs::permissions(c.data, fs::perms(0777));
       return c.data;
     },
     [](Check &c) { return "its folder " + c.data.string() + " is writable by other users"; }},
    {"InstallKeyMalformed", false,
     [](Check &c) {
       WriteFile(c.data / "Install.ini",
                 "[Install]\nDefaultPassword=x\nMemberKey=12\nPinPadKey=A5C3E1F70B2D4968\n");
       return c.data;
     },
     [](Check &) { return std::string("MemberKey must be 12 hex digits"); }},
    {"OptionUnreadable", true,
     [](Check &c) {
       fs::permissions(c.data / "Option.ini", fs::perms::none);
       return c.data;
     },
     [](Check &) { return std::string("cannot be read by this user"); }, true},
    {"OptionGarbled", false,
     [](Check &c) {
       static const char kGarbled[] = "[SysOption]\nMemberPortNo=0\n\x01\x7f\x80garbage\0\x02\n";
       c.WriteOption(std::string(kGarbled, sizeof kGarbled - 1) +
                     "[MemberOption]\nPortName=" + c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("line 3 is neither [Section] nor Key=Value"); }},
    // A port number that is no number leaves the default port in effect: that
    // case is UnreadableSettingValueIsAProblem's.
    {"OptionValueNoNumber", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\nReadTimeoutSeconds=6x0\n[MemberOption]\nPortName=" +
                     c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) {
       return std::string("[SysOption] ReadTimeoutSeconds=6x0 is not a number from 0 to 86400");
     }},
    {"AllowedClientsBadPrefix", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\nAllowedClients=127.0.0.1/33\n[MemberOption]\nPortName=" +
                     c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("AllowedClients entry \"127.0.0.1/33\" is neither"); }},
    {"AllowedClientsShortAddress", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\nAllowedClients=127.1\n[MemberOption]\nPortName=" +
                     c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("AllowedClients entry \"127.1\" is neither"); }},
    {"AllowedClientsIpv6", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\nAllowedClients=::1\n[MemberOption]\nPortName=" +
                     c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("AllowedClients entry \"::1\" is neither"); }},
    {"AllowedClientsGarbage", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\nAllowedClients=garbage\n[MemberOption]\nPortName=" +
                     c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("AllowedClients entry \"garbage\" is neither"); }},
    {"AllowedClientsPartlyBad", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\nAllowedClients=a,b/33\n[MemberOption]\nPortName=" +
                     c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("AllowedClients entry \"b/33\" is neither"); }},
    {"BlockIsSectorTrailer", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\n[MemberOption]\nBlock=7\nPortName=" + c.reader.string() +
                     "\n");
       return c.data;
     },
     [](Check &) { return std::string("[MemberOption] Block=7 is a sector trailer"); }},
    // As a person types it: not a port, named once (no serial port "com2" looked for).
    {"PortNameLowerCase", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\n[MemberOption]\nPortName=com2\n");
       return c.data;
     },
     [](Check &) {
       return std::string("[MemberOption] PortName=com2 is neither USB, COM1 to COM6 nor a device path");
     }},
    {"PortTaken", false, [](Check &c) { return c.data; },
     [](Check &) { return std::string("is taken by another program"); }},
    {"ReaderPortMissing", false,
     [](Check &c) {
       fs::remove(c.reader);
       return c.data;
     },
     [](Check &c) {
       return "serial port " + c.reader.string() + " (PortName=" + c.reader.string() + ") does not exist";
     }},
    {"ReaderPortNoAccess", true,
     [](Check &c) {
       fs::permissions(c.reader, fs::perms::owner_read);
       return c.data;
     },
     [](Check &c) { return "serial port " + c.reader.string() + " cannot be opened by this user"; }},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CheckProblem, ::testing::ValuesIn(kProblems),
                         [](const auto &info) { return std::string(info.param.name); });

// A value the service cannot read leaves the setting at its default for the
// rest of the look-over (the port, the reader), so more than one line may
// follow; the value itself is always one of them.
TEST_F(Check, UnreadableSettingValueIsAProblem) {
  // Starts with the little-endian byte order mark; the loop then adds a zero byte after each ASCII
  // character, so 'M' becomes 4D 00.
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("[SysOption]\r\nMemberPortNo=0\r\n")) utf16 += std::string{ch, '\0'};
  // The first number is too large even for 32 bits, so it also shows that an overflow is reported
  // and not wrapped into a valid port. Neither text sets PortName, which is why the number of
  // lines is not checked.
  const struct {
    std::string option;
    std::string line;
  } cases[] = {
      {"[SysOption]\nMemberPortNo=99999999999\n",
       "[SysOption] MemberPortNo=99999999999 is not a number from 0 to 65535"},
      {utf16, "the file is in UTF-16"},
  };
  for (const auto &c : cases) {
    WriteOption(c.option);
    const auto [status, out] = Run(data);
    EXPECT_EQ(status, 1) << out;
    const auto problems = ProblemLines(out);
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string &l) { return l.find(c.line) != std::string::npos; }))
        << "wanted \"" << c.line << "\" in\n"
        << out;
  }
}

// Notes, not problems: what a healthy installation still should hear.
TEST_F(Check, SampleKeysAndAnOpenListenerAreNoted) {
  const std::string sampleNote =
      "NOTE: Install.ini still holds the shipped sample MemberKey, PinPadKey, DefaultPassword: anyone with "
      "the package knows them";
  const std::string everyoneNote =
      "NOTE: AllowedClients is empty: every address that reaches 0.0.0.0 may send";
  const auto [status, out] = Run(data);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(sampleNote), std::string::npos) << out;
  EXPECT_NE(out.find(everyoneNote), std::string::npos) << out;

  // Own keys (hex in any case is the same key) and a named client: no such notes.
  WriteFile(data / "Install.ini",
            "[Install]\nDefaultPassword=qelvoz\nMemberKey=3c91a6e05b27\nPinPadKey=0011223344556677\n");
  // Install.ini must not be readable by others here, or the run would report a problem and end
  // with status 1 instead of 0.
  fs::permissions(data / "Install.ini", fs::perms::owner_read | fs::perms::owner_write);
  WriteOption("[SysOption]\nMemberPortNo=0\nAllowedClients=192.168.1.7\n[MemberOption]\nPortName=" +
              reader.string() + "\n");
  const auto [status2, out2] = Run(data);
  EXPECT_EQ(status2, 0) << out2;
  // The MemberKey in lower case still counts as the sample, and so does the DefaultPassword. Only
  // the PinPadKey was really changed, so it alone drops out of the list.
  EXPECT_NE(out2.find("NOTE: Install.ini still holds the shipped sample MemberKey, DefaultPassword:"),
            std::string::npos)
      << out2;
  EXPECT_EQ(out2.find("AllowedClients is empty"), std::string::npos) << out2;
  EXPECT_EQ(out2.find("does not know"), std::string::npos) << out2;

  // A misspelt key is ignored by a start: the check names it; foreign sections are no business of ours.
  WriteOption(
      "[SysOption]\nMemberPortNo=0\nmaxopenconnections=10\nMaxConection=5\n[Hotel]\nAnything=1\n"
      "[MemberOption]\nPortName=" +
      reader.string() + "\nBlok=8\n");
  const auto [status3, out3] = Run(data);
  EXPECT_EQ(status3, 0) << out3;
  // The lower-case maxopenconnections is missing from this list because key names match in any
  // case, and [Hotel] because unknown sections are passed over. The status stays 0.
  EXPECT_NE(out3.find("has keys this program does not know, ignored: [SysOption] MaxConection, "
                      "[MemberOption] Blok (a typo?)"),
            std::string::npos)
      << out3;
}

TEST_F(Check, AServiceRunningOnTheFolderIsNamedAndItsReaderLeftAlone) {
  // The lock belongs to the open file, which a child process would share by inheriting the
  // descriptor. O_CLOEXEC keeps it out of the check, so that the close below really frees the
  // lock.
  const int lock = ::open((data / "VexaMember.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);  // as a running service holds it
  const auto before = Snapshot(data);
  const auto [status, out] = Run(data, {"--probe-reader"});
  ::close(lock);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("NOTE: a VexaMember is running on data folder " + data.string()), std::string::npos)
      << out;
  EXPECT_NE(out.find("NOTE: reader not probed: the running VexaMember uses it"), std::string::npos) << out;
  EXPECT_EQ(Snapshot(data), before);
  // The lock file is still there, but nobody holds its lock any more. The check must go by the
  // lock, not by the presence of the file.
  const auto [after, out2] = Run(data);
  EXPECT_EQ(out2.find("is running on data folder"), std::string::npos) << out2;
}

TEST_F(Check, ProbeReaderOpensTheConfiguredReader) {
  // A plain file where the reader should be: no serial device, and the reason said.
  const auto [status, out] = Run(data, {"--probe-reader"});
  EXPECT_EQ(status, 1) << out;
  const auto problems = ProblemLines(out);
  ASSERT_EQ(problems.size(), 1u) << out;
  EXPECT_EQ(problems[0].rfind("PROBLEM: the reader did not open on PortName=" + reader.string() + ": -2", 0),
            0u)
      << out;
  EXPECT_NE(problems[0].find(reader.string() + ": "), std::string::npos) << out;  // the system's reason

  // A name that gives no port: the probe says so with the range the service takes.
  WriteOption("[SysOption]\nMemberPortNo=0\n[MemberOption]\nPortName=COM7\n");
  const auto [badStatus, badOut] = Run(data, {"--probe-reader"});
  EXPECT_EQ(badStatus, 1) << badOut;
  EXPECT_EQ(
      ProblemLines(badOut),
      (std::vector<std::string>{
          "PROBLEM: Option.ini " + (data / "Option.ini").string() +
              ": [MemberOption] PortName=COM7 is neither USB, COM1 to COM6 nor a device path -- correct "
              "these lines (or remove them for the defaults)",
          "PROBLEM: PortName=COM7 is neither USB, COM1 to COM6 nor a device path -- set [MemberOption] "
          "PortName to USB, COM1 ... COM6 or a device path (the option dialog offers them)"}))
      << badOut;

  if (Env("VEXSIM").empty()) GTEST_SKIP() << "VEXSIM not set";
  fs::create_directory(dir.path() / "sim");  // its link beside the stand-in file
  VexsimProcess sim(dir.path() / "sim");
  ASSERT_TRUE(sim.ready());
  WriteOption("[SysOption]\nMemberPortNo=0\n[MemberOption]\nPortName=" + sim.link().string() + "\n");
  const auto [simStatus, simOut] = Run(data, {"--probe-reader"});
  EXPECT_EQ(simStatus, 0) << simOut;
  EXPECT_NE(simOut.find("OK: the reader answered on PortName=" + sim.link().string()), std::string::npos)
      << simOut;

  ChildProcess alone({exe, "--probe-reader", "--data-dir", data.string()}, dir.path(), "alone");
  EXPECT_EQ(alone.Wait(10000), 2);
  EXPECT_NE(alone.Stderr().find("--probe-reader goes with --check"), std::string::npos) << alone.Stderr();
}

}  // namespace
