// vexsim's manual page against the program: every control command form of
// the command table, every option of --help and every exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service_test_util.h"
#include "sim/control_commands.h"
#include "sim/program_options.h"

namespace {

// The page's text without font changes and with roff's escaped characters plain.
std::string PlainPage() {
  std::string page = vexa_test::ReadFile(vexa_test::Env("VEXA_SOURCE_DIR") + "/packaging/man/vexsim.1");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  return page;
}

std::string Section(const std::string &page, const std::string &name) {
  const size_t start = page.find(".SH " + name + "\n");
  if (start == std::string::npos) return "";
  const size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class SimManual : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vexa_test::Env("VEXA_SOURCE_DIR").empty()) GTEST_SKIP() << "VEXA_SOURCE_DIR not set";
    page = PlainPage();
  }
  std::string page;
};

TEST_F(SimManual, EveryControlCommandFormIsDescribed) {
  const std::string commands = Section(page, "CONTROL COMMANDS");
  ASSERT_FALSE(commands.empty());
  for (const auto &c : vexsim::control_commands())
    for (const auto &f : c.forms)
      EXPECT_NE(commands.find(".TP\n" + f.usage + "\n"), std::string::npos) << f.usage;
}

TEST_F(SimManual, EveryOptionOfTheHelpTextIsDescribed) {
  const std::string usage = vexsim::program_usage();
  const std::string options = Section(page, "OPTIONS");
  const std::string listed = usage.substr(0, usage.find("\nControl lines"));
  std::istringstream lines(listed);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // "  --link PATH   ..." or "  -v, --verbose   ...": the option words at the start.
    if (!std::regex_search(line, m, std::regex(R"(^  (-[-a-z]+)(, (--[-a-z]+))?)"))) continue;
    names.push_back(m[1].str());
    if (m[3].matched) names.push_back(m[3].str());
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "--link"), names.end());  // the help text was read
  // Each one the tag of an entry: ".TP", then ".B"/".BI"/".BR" naming it.
  for (const auto &name : names)
    EXPECT_TRUE(std::regex_search(options, std::regex("\\.TP\n\\.B[IR]? [^\n]*" + name + "(?![-a-z])")))
        << name;
}

TEST_F(SimManual, EveryExitStatusIsDescribed) {
  const std::string status = Section(page, "EXIT STATUS");
  for (int s : {vexsim::kExitOk, vexsim::kExitFailure, vexsim::kExitUsage})
    EXPECT_NE(status.find(".TP\n.B " + std::to_string(s) + "\n"), std::string::npos) << s;
}

}  // namespace
