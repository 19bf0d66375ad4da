// `VexaMember --check`: a healthy folder passes; each problem it knows is
// named on a PROBLEM line with exit status 1; nothing on disk changes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "service_test_util.h"
#include "tcp_client.h"

using namespace vexa_test;

namespace {

namespace fs = std::filesystem;

// Every file below the folder with its contents and mode.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
    const auto perms = static_cast<unsigned>(e.status(ec).permissions());
    files[e.path().string()] =
        std::to_string(perms) + ":" + (e.is_regular_file(ec) ? ReadFile(e.path()) : "");
  }
  return files;
}

std::vector<std::string> ProblemLines(const std::string &out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = std::min(out.find('\n', start), out.size());
    if (out.compare(start, 9, "PROBLEM: ") == 0) lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Check : ::testing::Test {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path reader = dir.path() / "reader";  // stands in for the serial port
  std::string exe = Env("VEXAMEMBER");

  void SetUp() override {
    if (exe.empty()) GTEST_SKIP() << "VEXAMEMBER not set";
    fs::create_directory(data);
    WriteFile(reader, "");
    WriteInstallFile(data);
    // A plain password: a service start would replace it by its hash.
    WriteOption("[SysOption]\nMemberPortNo=0\nPassword=plain\n[MemberOption]\nPortName=" + reader.string() +
                "\n");
  }
  void WriteOption(const std::string &text) { WriteFile(data / "Option.ini", text); }

  // Runs the check on `folder`; its exit status, its standard output.
  std::pair<int, std::string> Run(const fs::path &folder) {
    ChildProcess check({exe, "--check", "--data-dir", folder.string()}, dir.path(), "check");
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
};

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
    EXPECT_EQ(problems.size(), 1u) << out;  // the one thing wrong, nothing else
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
     [](Check &) { return std::string("cannot be read by this user"); }},
    {"OptionGarbled", false,
     [](Check &c) {
       static const char kGarbled[] = "[SysOption]\nMemberPortNo=0\n\x01\x7f\x80garbage\0\x02\n";
       c.WriteOption(std::string(kGarbled, sizeof kGarbled - 1) +
                     "[MemberOption]\nPortName=" + c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("line 3 is neither [Section] nor Key=Value"); }},
    {"OptionValueNoNumber", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=88x3\n[MemberOption]\nPortName=" + c.reader.string() + "\n");
       return c.data;
     },
     [](Check &) { return std::string("[SysOption] MemberPortNo=88x3 is not a number from 0 to 65535"); }},
    {"BlockIsSectorTrailer", false,
     [](Check &c) {
       c.WriteOption("[SysOption]\nMemberPortNo=0\n[MemberOption]\nBlock=7\nPortName=" + c.reader.string() +
                     "\n");
       return c.data;
     },
     [](Check &) { return std::string("[MemberOption] Block=7 is a sector trailer"); }},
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

INSTANTIATE_TEST_SUITE_P(Cases, CheckProblem, ::testing::ValuesIn(kProblems),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
