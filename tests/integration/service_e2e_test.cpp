// VexaMember and vexsim as programs, over real TCP and the reader's pty:
// member cards written and read, the member-key fallback, PIN entries, the
// failures and their log lines, the protocol's edge cases, and many requests
// at once served one reader operation at a time. The PIN pad's own time-out
// runs in this process on the library's fake clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "fake_clock.h"
#include "fixed_clock.h"
#include "link/link_state.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "root/ServiceCore.h"
#include "service_on_vexsim.h"
#include "sim/cards/mifare_classic.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "tcp_client.h"
#include "wait.h"

using namespace vexa_test;

namespace {

const std::string kRead0 = Framed("<R type=\"ReadMemberCard\"><a/><b>0</b></R>");
const std::string kRead1 = Framed("<R type=\"ReadMemberCard\"><a/><b>1</b></R>");
std::string Write(const std::string &cardNo) {
  return Framed("<R type=\"WriteMemberCard\"><a/><b>" + cardNo + "</b><c/><d/><e/></R>");
}

using EndToEnd = ServiceOnVexsim;

TEST_F(EndToEnd, WriteBlankCardThenReadItBack) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  EXPECT_EQ(Ask(Write("00012345")), MemberResponse("200", "写卡成功", "00012345"));
  EXPECT_EQ(Ask(kRead0), MemberResponse("200", "读卡成功", "00012345"));
  EXPECT_NE(sim->Control("dump rf").find("    4 4B6F7276656C30303031323334350000"), std::string::npos);
  const auto log = LogLines();
  const std::vector<std::string> tail(log.end() - 8, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "收到消息: ", "<R type=\"WriteMemberCard\"><a/><b>00012345</b><c/><d/><e/></R>",
                      "写卡成功卡号为:00012345", "写卡成功,卡号为:00012345",
                      "收到消息: ", "<R type=\"ReadMemberCard\"><a/><b>0</b></R>", "读卡成功,卡号为:00012345",
                      "读卡成功，卡号为：00012345"}));
  EXPECT_EQ(log.front(), "卡设备打开成功:" + sim->link().string());
}

TEST_F(EndToEnd, CardThatAnswersOnlyToTheMemberKey) {
  ASSERT_EQ(sim->Control("place mifare1k 11223344"), "");
  ASSERT_EQ(sim->Control("block 7 3C91A6E05B27FF078069FFFFFFFFFFFF"), "");
  ASSERT_EQ(sim->Control("block 4 4B6F7276656C20393837363534202000"), "");  // "Korvel 987654  "
  EXPECT_EQ(Ask(kRead0), MemberResponse("200", "读卡成功", "987654"));
  ASSERT_EQ(sim->Control("clear-frames"), "");
  EXPECT_EQ(Ask(Write("1")), MemberResponse("200", "写卡成功", "1"));
  const std::string frames = sim->Control("frames 20");
  EXPECT_NE(frames.find("C15F000004FFFFFFFFFFFF\nC1400000\nC15F0000043C91A6E05B27\nC1470004"),
            std::string::npos)
      << frames;
}

TEST_F(EndToEnd, PinEntries) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("777")), MemberResponse("200", "写卡成功", "777"));
  ASSERT_EQ(sim->Control("pin 654321 200"), "");
  EXPECT_EQ(Ask(kRead1), MemberResponse("200", "读卡成功", "777", "654321"));
  ASSERT_EQ(sim->Control("pin cancel 100"), "");
  EXPECT_EQ(Ask(kRead1), MemberResponse("200", "读卡成功", "777", ""));
  // Nobody typing: PinPadTimeOut.
  // Flag 0 leaves the PIN pad alone.
  ASSERT_EQ(sim->Control("clear-frames"), "");
  EXPECT_EQ(Ask(kRead0), MemberResponse("200", "读卡成功", "777"));
  EXPECT_EQ(sim->Control("frames 50").find("C5"), std::string::npos);
  // No PIN ever reaches the log.
  for (const auto &line : LogLines()) EXPECT_EQ(line.find("654321"), std::string::npos) << line;
}

// Each PIN entry that gives no PIN says why in one line; the card is read all the same.
TEST_F(EndToEnd, PinEntriesWithoutAPinSayWhy) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("777")), MemberResponse("200", "写卡成功", "777"));
  struct Case {
    const char *control;
    const char *line;
  };
  const Case cases[] = {
      {"pin cancel 100", "密码输入已取消:"},
      {"pinpad detached", "未找到密码键盘,无法输入密码:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_EQ(sim->Control(c.control), "");
    EXPECT_EQ(Ask(kRead1), MemberResponse("200", "读卡成功", "777", ""));
    int said = 0;
    for (const auto &line : LogLines()) said += line.starts_with(c.line);
    EXPECT_EQ(said, 1);
  }
}

// The reader's line goes away while the member types (the reader's program
// killed, as a cable pulled): the PIN entry ends with the link failure, said
// in the log, and the card read before it is answered.
TEST_F(EndToEnd, AReaderLostDuringThePinEntryIsLogged) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("777")), MemberResponse("200", "写卡成功", "777"));
  ASSERT_EQ(sim->Control("clear-frames"), "");
  ASSERT_EQ(sim->Control("pin 654321 10000"), "");  // nobody types for a while
  auto answer = std::async(std::launch::async, [&] { return Ask(kRead1); });
  static const std::regex pinEntry("(^|\n)C50[5689A]");
  ASSERT_TRUE(WaitUntil([&] { return std::regex_search(sim->Control("frames 50"), pinEntry); }));
  sim->Kill();
  EXPECT_EQ(answer.get(), MemberResponse("200", "读卡成功", "777", ""));
  int said = 0;
  for (const auto &line : LogLines())
    said += line.starts_with("密码输入失败:-25 (RS_SERIAL_READ_FAILED") &&
            line.find("the line hung up") != std::string::npos;
  EXPECT_EQ(said, 1) << ReadFile(LogFile());
}

TEST_F(EndToEnd, RequestsWhoseClientsHaveGoneLeaveTheReaderAndThePadAlone) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("00012345")), MemberResponse("200", "写卡成功", "00012345"));
  ASSERT_EQ(sim->Control("clear-frames"), "");
  // A live client's PIN entry holds the reader while the two others send and
  // reset, so both are gone before either could take the reader, however the
  // threads are scheduled.
  ASSERT_EQ(sim->Control("pin 654321 10000"), "");
  auto holder = std::async(std::launch::async, [&] { return Ask(kRead1); });
  ASSERT_TRUE(WaitUntil([&] { return sim->Control("frames 200").find("C5") != std::string::npos; }));
  // Nobody types after that: a PIN entry that ran would hold the reader for the pad's 20 s.
  ASSERT_EQ(sim->Control("pin-default timeout"), "");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(SendAndReset(port, kRead1));
  EXPECT_EQ(holder.get(), MemberResponse("200", "读卡成功", "00012345", "654321"));
  ASSERT_EQ(sim->Control("clear-frames"), "");
  EXPECT_EQ(Ask(kRead0), MemberResponse("200", "读卡成功", "00012345"));
  EXPECT_EQ(sim->Control("frames 200").find("C5"), std::string::npos);  // the pad was not asked again
  // Each logged: not started at all, or ended before the PIN entry.
  ASSERT_TRUE(WaitUntil([&] {
    int gone = 0;
    for (const auto &line : LogLines())
      gone += line == "客户端已断开,不再读卡" || line == "客户端已断开,不再输入密码";
    return gone == 2;
  }));
}

// The README's client examples, as a reader of it types them (with this
// service's port): vexa-request writes and reads (plain and --json), and
// socat, which ends its sending side after the request and waits for the answer.
TEST_F(EndToEnd, TheReadmeClientExamples) {
  const std::string exe = Env("VEXAREQUEST"), source = Env("VEXA_SOURCE_DIR");
  if (exe.empty() || source.empty()) GTEST_SKIP() << "VEXAREQUEST/VEXA_SOURCE_DIR not set";
  std::vector<std::string> examples;
  std::istringstream readme(ReadFile(std::filesystem::path(source) / "README.md"));
  for (std::string line; std::getline(readme, line);) {
    const auto put = [&](const std::string &from, const std::string &to) {
      if (const size_t at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
    };
    if (line.starts_with("build/default/service/vexa-request ")) {
      put("build/default/service/vexa-request", exe + " --port " + std::to_string(port));
    } else if (line.starts_with("printf '<Request") && line.find("socat") != std::string::npos) {
      put("TCP:127.0.0.1:8883", "TCP:127.0.0.1:" + std::to_string(port));
    } else {
      continue;
    }
    examples.push_back(line);
  }
  // The answers in the README's order; the --json example's answer inside its object.
  const std::vector<std::string> answers = {
      MemberResponse("200", "写卡成功", "00012345"), MemberResponse("200", "读卡成功", "00012345"),
      MemberResponse("200", "读卡成功", "00012345", "654321"), MemberResponse("200", "读卡成功", "00012345")};
  ASSERT_EQ(examples.size(), answers.size());
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(sim->Control("pin 654321 100"), "");  // the socat example asks for a PIN
  for (size_t i = 0; i < examples.size(); ++i) {
    SCOPED_TRACE(examples[i]);
    ChildProcess client({"/bin/sh", "-c", examples[i]}, dir.path(), "example" + std::to_string(i));
    ASSERT_EQ(client.Wait(60000), 0) << client.Stderr();
    std::string answer = client.Stdout();
    if (examples[i].find(" --json ") != std::string::npos) {
      const std::string xml = answers[i].substr(0, answers[i].size() - 1);
      EXPECT_NE(answer.find("\"result_code\":\"200\""), std::string::npos) << answer;
      EXPECT_NE(answer.find("\"answer\":\"" + xml + "\""), std::string::npos) << answer;
      continue;
    }
    // vexa-request prints the answer as a line, socat passes its NUL on.
    if (answer.ends_with('\n')) answer.back() = '\0';
    EXPECT_EQ(answer, answers[i]);
  }
}

TEST_F(EndToEnd, SigtermLetsARequestInProgressFinish) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("42")), MemberResponse("200", "写卡成功", "42"));
  ASSERT_EQ(sim->Control("clear-frames"), "");
  ASSERT_EQ(sim->Control("pin 135790 3000"), "");
  auto answer = std::async(std::launch::async, [&] { return Ask(kRead1); });
  // The stop comes while the member is typing: once the pad was asked for the PIN.
  static const std::regex pinEntry("(^|\n)C50[5689A]");
  ASSERT_TRUE(WaitUntil([&] { return std::regex_search(sim->Control("frames 50"), pinEntry); }));
  // Still being served when the stop comes; an answer already here would
  // leave the rest of this test showing nothing.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  service->Signal(SIGTERM);
  EXPECT_EQ(answer.get(), MemberResponse("200", "读卡成功", "42", "135790"));
  EXPECT_EQ(service->Wait(30000), 0);
  EXPECT_TRUE(service->Stdout().ends_with("接口监听服务器已经停止。\n"));
  EXPECT_EQ(Exchange(port, {kRead0}, 1000), "<connect failed>");
  service.reset();
}

TEST_F(EndToEnd, NoCardGives500WithTheDeviceLogLinesInOrder) {
  EXPECT_EQ(Ask(kRead0), MemberResponse("500", "读卡失败", ""));
  const auto log = LogLines();
  ASSERT_GE(log.size(), 7u);
  const std::vector<std::string> tail(log.end() - 7, log.end());
  EXPECT_EQ(tail[0], "收到消息: ");
  EXPECT_EQ(tail[2], "激活卡片失败:-257");
  EXPECT_EQ(tail[3], "原因:-257 (the reader refused, status 0101)");
  EXPECT_TRUE(std::regex_match(tail[4], std::regex("读卡失败:-\\d+"))) << tail[4];
  // The read fails only because no card was selected: its explanation names that cause.
  EXPECT_TRUE(std::regex_match(tail[5], std::regex("原因:-\\d+ \\(.+\\), 起因:激活卡片失败:-257")))
      << tail[5];
  EXPECT_EQ(tail[6], "读卡失败");
  EXPECT_EQ(Ask(Write("1")), MemberResponse("500", "写卡失败", "1"));
}

TEST_F(EndToEnd, WriteRefusalAndEscaping) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  EXPECT_EQ(Ask(Write("123456789")), MemberResponse("500", "写卡失败", "123456789"));
  // Control characters, raw or as references, are refused before anything is
  // written (the response shows them as '?'), and the log gets them escaped.
  EXPECT_EQ(Ask(Write("1&#0;2")), MemberResponse("500", "写卡失败", "1?2"));
  EXPECT_EQ(Ask(Write("\x01\x02\x1b[2J")), MemberResponse("500", "写卡失败", "???[2J"));
  EXPECT_EQ(Ask(Write("1\r\n2")), MemberResponse("500", "写卡失败", "1\n2"));
  EXPECT_EQ(vexa_test::ReadFile(LogFile()).find('\x1b'), std::string::npos);
  EXPECT_NE(sim->Control("dump rf").find("    4 00000000000000000000000000000000"), std::string::npos);
  // Reserved characters travel escaped both ways.
  EXPECT_EQ(Ask(Write("&lt;&amp;&gt;")), MemberResponse("200", "写卡成功", "&lt;&amp;&gt;"));
  EXPECT_EQ(Ask(kRead0), MemberResponse("200", "读卡成功", "&lt;&amp;&gt;"));
}

TEST_F(EndToEnd, ProtocolEdgeCases) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("00012345")), MemberResponse("200", "写卡成功", "00012345"));
  const std::string ok = MemberResponse("200", "读卡成功", "00012345");
  const std::string readXml = "<R type=\"ReadMemberCard\"><a/><b>0</b></R>";
  struct Case {
    const char *name;
    std::vector<std::string> segments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"segments", {"<R type=\"Read", "MemberCard\"><a/>", "<b>0</b></R>", std::string(1, '\0')}, ok},
      {"bytes after the NUL", {kRead0 + "<R type=\"WriteMemberCard\"/>\0"}, ok},
      {"16384 bytes", {Framed(readXml + std::string(16384 - readXml.size(), ' '))}, ok},
      {"16385 bytes", {readXml + std::string(16385 - readXml.size(), ' ')}, ""},
      {"blank-padded type", {Framed("<R type=\" ReadMemberCard \"><a/><b>0</b></R>")}, ok},
      {"lower-case type", {Framed("<R type=\"readmembercard\"><a/><b>0</b></R>")}, ""},
      {"any root and child names",
       {Framed("<Zz TyPe=\"ReadMemberCard\"><q>x</q><w>0</w><e>11</e></Zz>")},
       ok},
      {"five children", {Write("00012345")}, MemberResponse("200", "写卡成功", "00012345")},
      {"four children", {Framed("<R type=\"WriteMemberCard\"><a/><b>1</b><c/><d/></R>")}, ""},
      {"PIN flag a word", {Framed("<R type=\"ReadMemberCard\"><a/><b>yes</b></R>")}, ""},
      {"not UTF-8", {Framed("<R type=\"ReadMemberCard\"><a/><b>0</b></R>\xFF")}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Exchange(port, c.segments, 5000), c.expected) << c.name;
  // The message arrives as UTF-8 bytes.
  EXPECT_NE(Ask(kRead0).find("\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F"), std::string::npos);
}

// The pad's own time-out, 20 s as the service sets it, passes on the
// library's fake clock: the service's core, listener, member device and
// library in this process, the virtual reader behind the library's USB path.
TEST(PinPadTimeOut, NobodyTypingGivesTheCardWithoutAPin) {
  TempDir dir;
  WriteFile(dir.path() / "Option.ini",
            "[SysOption]\nMemberPortNo=0\nListenAddress=127.0.0.1\n[MemberOption]\nPortName=USB\n");
  FixedClock localTime{{2026, 12, 15, 9, 30, 0}};
  // Every reading of the tick costs a millisecond, as a request on the bus
  // does: the pad's wait polls without a pause (pinpad_sim_test).
  ScopedFakeClock libraryClock{1};
  vexdrv::reset_link_state();
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  auto card = std::make_unique<vexsim::MifareClassic>(vexsim::MifareClassic::Size::k1K,
                                                      std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4});
  std::array<uint8_t, 16> block{'K', 'o', 'r', 'v', 'e', 'l', '7', '7', '7'};
  card->set_block(4, block);
  reader.place_rf(std::move(card));
  ASSERT_EQ(reader.pinpad().queued(), 0u);  // the member's standing action: let the pad time out

  vexa::ServiceCore core(dir.path(), ShippedInstall(), localTime);
  vexa::VexdrvLibrary library;
  core.installMemberDevice(std::make_unique<vexa::VexdrvRfMember>(
      core.option(), core.log(), library, core.install().memberKey, core.install().pinPadKey));
  auto server = core.createListener();
  std::string error;
  ASSERT_TRUE(server->start(&error, 0)) << error;
  const uint32_t before = libraryClock->tick_ms();
  EXPECT_EQ(Exchange(server->port(), {kRead1}, 40000), MemberResponse("200", "读卡成功", "777", ""));
  const uint32_t waited = libraryClock->tick_ms() - before;
  server->stop();
  EXPECT_EQ(reader.pinpad().timeout_s(), 20);
  EXPECT_EQ(reader.pinpad().last_entry, "timed out");
  EXPECT_GE(waited, 20000u);  // the pad's whole time-out, not the link's
  EXPECT_LT(waited, 21000u);
}

// One address may have as many requests waiting as it sends here.
struct ManyRequestsEndToEnd : ServiceOnVexsim {
  std::string SysOptions() const override { return "MaxRequestsPerClient=50\n"; }
};

TEST_F(ManyRequestsEndToEnd, SimultaneousRequestsAreAllAnsweredOneReaderOperationAtATime) {
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Ask(Write("00012345")), MemberResponse("200", "写卡成功", "00012345"));
  ASSERT_EQ(sim->Control("clear-frames"), "");
  ASSERT_EQ(Ask(kRead0), MemberResponse("200", "读卡成功", "00012345"));
  const std::string one = sim->Control("frames 50");
  ASSERT_FALSE(one.empty());
  for (int clients : {2, 50}) {
    ASSERT_EQ(sim->Control("clear-frames"), "");
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < clients; ++i)
      answers.push_back(std::async(std::launch::async, [&] { return Ask(kRead0); }));
    for (auto &a : answers) EXPECT_EQ(a.get(), MemberResponse("200", "读卡成功", "00012345"));
    // The reader saw each operation's commands whole, one operation after another.
    std::string expected;
    for (int i = 0; i < clients; ++i) expected += one;
    EXPECT_EQ(sim->Control("frames 1000"), expected) << clients << " clients";
  }
  // Every log entry whole: prefixed lines are known messages, the others the requests.
  for (const auto &line : LogLines())
    EXPECT_TRUE(line == "收到消息: " || line == "<R type=\"ReadMemberCard\"><a/><b>0</b></R>" ||
                line.starts_with("读卡成功") || line.starts_with("写卡成功") ||
                line.starts_with("卡设备打开成功") || line.starts_with("<R type=\"WriteMemberCard\">"))
        << line;
}

}  // namespace
