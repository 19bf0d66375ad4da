// vexctl as a program against vexsim on a pseudo-terminal: each subcommand's
// main path and a failure, checked by exit status and the JSON report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "service_test_util.h"
#include "vexsim_process.h"
#include "wait.h"

namespace {

using vexa_test::ChildProcess;
using vexa_test::Env;
using vexa_test::ReadFile;
using vexa_test::TempDir;
using vexa_test::VexsimProcess;

// What one finished run of vexctl left behind. Vexctl() fills it, and the tests compare the parts
// separately, because reports belong on standard output and messages for people on standard error.
struct Outcome {
  int exit;
  std::string out, err;
};

// Runs the program named by VEXCTL with the given words and blocks until it ends. Nothing is added
// to the words, so a caller that needs a reader has to pass --port itself. The counter lasts for
// the whole test program and gives each child its own name: vexctl1, vexctl2 and so on.
Outcome Vexctl(const std::filesystem::path &dir, const std::vector<std::string> &args) {
  static int count = 0;
  std::vector<std::string> argv{Env("VEXCTL")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, dir, "vexctl" + std::to_string(++count));
  // Waiting comes before the two outputs are fetched, so that they are those of a finished
  // process.
  const int exit = child.Wait(60000);
  return {exit, child.Stdout(), child.Stderr()};
}

// One invocation of a case: its words after --port/--json, the exit status
// and pieces the JSON object must hold.
struct Step {
  // One element is one argument of the program, with no shell in between: "Hi 你好" stays a single
  // word, and "\xFF\xC3x" arrives as raw bytes that are not valid UTF-8.
  std::vector<std::string> args;
  // Checked twice: as the status of the process and as the "exit" field of its report.
  int exit;
  // Plain substrings of standard output, each looked up by itself, so their order here is free.
  // Where a piece contains a parenthesis followed by a quote, as in (status 0104)", the raw string
  // needs the x delimiter, or it would end there.
  std::vector<std::string> holds;
};

// One row of the table: a name, the state vexsim is put into, and the runs of vexctl that follow.
// A row has its own vexsim, so rows do not influence one another.
struct Case {
  // Becomes the test's name through CaseName(), so two rows must still differ once spaces and
  // signs have turned into underscores.
  const char *name;
  std::vector<std::string> setup;  // vexsim control lines
  // Run in order against the same vexsim, so a step can depend on those before it. In "mifare
  // values" block 5 starts at 100 and rises to 120, the decrement by 200 is refused, and the
  // transfer therefore still copies 120 to block 6. In "baud" the plain version call fails because
  // the first step changed the rate.
  std::vector<Step> steps;
};

// The run of fields that a successful report holds. It is matched as one piece, so changing the
// order, the spacing or one of the names in the report breaks every step that uses it. It must be
// defined before kCases, which copies it while being initialised.
const std::string kOk =
    R"("ok":true,"exit":0,"status":0,"status_name":"RS_OK","reader_status":null,"error":null)";

const std::vector<Case> kCases{
    {"version", {}, {{{"version"}, 0, {kOk, R"("version":")", R"("version_hex":")"}}}},
    {"serial",
     {},
     {{{"serial", "--length", "8"}, 0, {kOk, R"("serial":"VXSIM-00","serial_hex":"565853494D2D3030")"}},
      {{"serial", "--length", "21"}, 2, {"--length"}}}},
    {"beep",
     {},
     {{{"beep", "--count", "3"}, 0, {kOk, R"("count":3)"}}, {{"beep", "--count", "256"}, 2, {"--count"}}}},
    {"led",
     {},
     {{{"led", "on"}, 0, {R"("led_state":192)"}}, {{"led", "bright"}, 2, {R"("status_name":"USAGE")"}}}},
    {"slot", {}, {{{"slot"}, 0, {R"("slot":"empty","card_present":false)"}}}},
    {"slot with a card", {"insert 0 sle4442"}, {{{"slot"}, 0, {R"("slot":"card","card_present":true)"}}}},
    {"mifare card", {"place mifare1k A1B2C3D4"}, {{{"mifare", "card"}, 0, {kOk, R"("uid":"A1B2C3D4")"}}}},
    {"mifare without a card",
     {},
     {{{"mifare", "read", "4"},
       4,
       {R"("exit":4,"status":-257,"status_name":"READER_STATUS","reader_status":"0101")"}}}},
    {"mifare blocks",
     {"place mifare1k A1B2C3D4"},
     {{{"mifare", "write", "4", "00112233445566778899AABBCCDDEEFF"}, 0, {kOk}},
      {{"mifare", "read", "4"}, 0, {R"("block":4,"data":"00112233445566778899AABBCCDDEEFF")"}},
      {{"mifare", "read", "4", "--key", "A0A1A2A3A4A5"},
       5,
       {R"("reader_status":"0104")", "rf_authentication_key"}},
      {{"mifare", "read", "4", "--key", "A0A1A2A3A4"}, 2, {"--key", "6 bytes"}},
      {{"mifare", "read", "64"}, 2, {"block", "0 to 63"}},
      {{"mifare", "read", "64", "--size", "4k"}, 5, {R"("reader_status":"0109")", "block 64"}},
      {{"mifare", "write", "4", "0011"}, 2, {"block data"}}}},
    {"mifare key B",
     {"place mifare1k A1B2C3D4", "block 7 A0A1A2A3A4A57F078869B0B1B2B3B4B5"},
     {{{"mifare", "read", "4", "--key", "B0B1B2B3B4B5", "--key-b"}, 0, {R"("block":4,"data":")"}},
      {{"mifare", "read", "4", "--key", "B0B1B2B3B4B5"}, 5, {R"("reader_status":"0104")"}},
      {{"mifare", "read", "4", "--key", "A0A1A2A3A4A5"}, 0, {kOk}}}},
    {"mifare values",
     {"place mifare1k A1B2C3D4"},
     {{{"mifare", "value-init", "5", "100"}, 0, {R"("value":100)"}},
      {{"mifare", "increment", "5", "20"}, 0, {R"("value":120)"}},
      {{"mifare", "decrement", "5", "200"}, 7, {R"("status_name":"RS_VALUE_INSUFFICIENT")"}},
      {{"mifare", "transfer", "5", "6"}, 0, {R"("to_block":6,"value":120)"}},
      {{"mifare", "restore", "6"}, 0, {R"("value":120)"}},
      {{"mifare", "value-read", "4"}, 7, {R"("status_name":"RS_BAD_ARGUMENT")"}}}},
    {"mifare dump",
     {"place mifare1k A1B2C3D4"},
     {{{"mifare", "dump", "1"},
       0,
       {R"("sectors":[{"sector":1,"status":0,"status_name":"RS_OK","blocks":["00000000000000000000000000000000",)"}},
      {{"mifare", "dump", "all"},
       0,
       {R"({"sector":15,"status":0)", R"("000000000000FF078069FFFFFFFFFFFF"]}]})"}},
      {{"mifare", "dump", "16"}, 2, {"sector"}}}},
    {"mifare dump of a sector the key does not open",
     {"place mifare1k A1B2C3D4", "block 7 A0A1A2A3A4A5FF078069FFFFFFFFFFFF"},
     {{{"mifare", "dump", "all"},
       5,
       {R"x("error":"sector 1: the reader refused the authentication of block 4 with key A (status 0104)")x",
        R"("call":"rf_authentication_key")", R"({"sector":1,"status":-260,)",
        R"({"sector":2,"status":0,)"}}}},
    {"apdu to the contact slot",
     {"insert 0 cpu"},
     {{{"apdu", "0084000008"}, 0, {kOk, R"("slot":0,"atr":")", R"("sw":"9000")"}},
      {{"apdu", "00840000"}, 0, {R"("sw":"6700")"}},
      {{"apdu", "0084000G08"}, 2, {"APDU 1", "position 8"}}}},
    {"apdu expecting a status word",
     {"insert 0 cpu"},
     {{{"apdu", "--expect-sw", "9000", "0084000008"}, 0, {kOk, R"("sw":"9000")"}},
      {{"apdu", "--expect-sw", "9000", "00840000", "0084000008"},
       5,
       {R"("status":null,"status_name":"SW_MISMATCH")",
        "APDU 1 answered 6700, not 9000 (--expect-sw); the APDUs after it were not sent",
        R"("exchanges":[{"command":"00840000","response":"6700","sw":"6700"}])"}},
      {{"apdu", "--expect-sw", "67xx", "00840000"}, 0, {kOk}},
      {{"apdu", "--get-response", "--expect-sw", "9000", "00A40000023F00"}, 0, {kOk, R"("sw":"9000"}])"}},
      {{"apdu", "--expect-sw", "9000", "00A40000023F00"}, 5, {"APDU 1 answered 6117, not 9000"}},
      {{"apdu", "--expect-sw", "900", "0084000008"}, 2, {"--expect-sw", "4 hex digits"}}}},
    {"apdu without a card", {}, {{{"apdu", "0084000008"}, 4, {R"("reader_status":"0101")", "ICC_PowerOn"}}}},
    {"apdu contactless",
     {"place cpu-rf 11223344"},
     {{{"apdu", "--rf", "0084000004"}, 0, {R"("ats":")", R"("sw":"9000")"}},
      {{"apdu", "--rf", "--slot", "1", "00"}, 2, {"exclude"}}}},
    {"sle4442",
     {"insert 0 sle4442"},
     {{{"sle4442", "write", "40", "DEADBEEF", "--psc", "FFFFFF"},
       0,
       {R"("verified":true,"address":40,"written":4)"}},
      {{"sle4442", "read", "--address", "40", "--length", "4"}, 0, {R"("data":"DEADBEEF")"}},
      {{"sle4442", "verify", "123456"}, 5, {R"("reader_status":"0107")"}},
      {{"sle4442", "verify", "FFFF"}, 2, {"PSC", "3 bytes"}},
      {{"sle4428", "read"}, 5, {R"("status_name":"WRONG_CARD")"}}}},
    {"sle4442 without a card", {}, {{{"sle4442", "read"}, 4, {R"("status_name":"NO_CARD")"}}}},
    {"sle4428",
     {"insert 0 sle4428"},
     {{{"sle4428", "write", "1000", "0102", "--psc", "FFFF"}, 0, {R"("written":2)"}},
      {{"sle4428", "read", "--address", "1000", "--length", "2"}, 0, {R"("data":"0102")"}},
      {{"sle4428", "read", "--address", "1024"}, 2, {"--address"}}}},
    {"pin", {"pin 123456 10"}, {{{"pin"}, 0, {R"("pin":"123456")"}}}},
    {"pin cancelled", {"pin cancel 10"}, {{{"pin"}, 5, {R"("reader_status":"0120")"}}}},
    {"lcd",
     {},
     {{{"lcd", "text", "Hi 你好", "--row", "1"},
       0,
       {R"("row":1,"column":0,"cells":7,"gb2312":"486920C4E3BAC3")"}},
      {{"lcd", "text", "smile 😀 ☃"}, 1, {R"("status_name":"TEXT_CONVERSION")", "😀", "☃"}},
      {{"lcd", "text", "·—・―"}, 0, {R"("cells":8,"gb2312":"A1A4A1AAA1A4A1AA")"}},
      {{"lcd", "text", "a\tb"}, 1, {"control character"}},
      {{"lcd", "text", "\xC3("}, 1, {"not UTF-8 at byte 1"}},
      {{"lcd", "text", "0123456789", "--column", "7"}, 2, {"10 cells, only 9 fit"}},
      {{"lcd", "clear"}, 0, {kOk}}}},
    {"baud",
     {},
     {{{"baud", "9600"}, 0, {R"("baud":9600,"answers_at_new_rate":true)"}},
      {{"--baud", "9600", "version"}, 0, {kOk}},
      {{"version"}, 3, {R"("status":null,"status_name":"NO_READER")", R"("failure":"timeout")"}},
      {{"baud", "4800"}, 2, {"9600, 19200"}}}},
    {"mifare trailer writes that cannot be undone",
     {"place mifare1k A1B2C3D4"},
     {// Access bits not matching their inverted copies: the sector would be blocked.
      {{"mifare", "write", "7", "00000000000000000000000000000000"},
       2,
       {R"("status_name":"NEEDS_FORCE")", "trailer of sector 1", "block sector 1 for good",
        "nothing was written"}},
      // Consistent, but the trailer's conditions 000 let no key write the access bits again.
      {{"mifare", "write", "7", "FFFFFFFFFFFFFF0F0069FFFFFFFFFFFF"}, 2, {"conditions 000", "fixed for good"}},
      {{"mifare", "write", "143", "00000000000000000000000000000000", "--size", "4k"},
       2,
       {"trailer of sector 32"}},
      {{"mifare", "read", "7"}, 0, {R"("data":"000000000000FF078069FFFFFFFFFFFF")"}},
      // Keys changed, access bits still writable: no --force needed.
      {{"mifare", "write", "11", "A0A1A2A3A4A5FF078069B0B1B2B3B4B5"}, 0, {kOk}},
      {{"mifare", "read", "8", "--key", "A0A1A2A3A4A5"}, 0, {kOk}},
      {{"mifare", "write", "7", "00000000000000000000000000000000", "--force"}, 0, {kOk}},
      {{"mifare", "read", "4"}, 5, {R"("reader_status":"0104")"}}}},
    {"mifare value actions on a block that holds no value",
     {"place mifare1k A1B2C3D4", "block 4 00112233445566778899AABBCCDDEEFF"},
     {{{"mifare", "value-read", "4"},
       7,
       {R"("status_name":"RS_BAD_ARGUMENT")", "block 4 is not a value block", R"("call":"rf_readval")"}},
      {{"mifare", "increment", "4", "1"}, 7, {"block 4 is not a value block"}},
      {{"mifare", "read", "4", "--key", "A0A1A2A3A4A5"},
       5,
       {R"x("error":"the reader refused the authentication of block 4 with key A (status 0104)")x"}}}},
    {"sle4442 attempts",
     {"insert 0 sle4442"},
     {{{"sle4442", "verify", "123456"},
       5,
       {R"("reader_status":"0107")", R"("attempts_left":2)",
        "the reader refused the code (status 0107): 2 attempts left", R"("call":"sle4442_pwd_check")"}},
      {{"sle4442", "verify", "123456"}, 5, {R"("attempts_left":1)", "1 attempt left"}},
      // The last attempt is kept back, with a right code too, and nothing is sent.
      {{"sle4442", "verify", "FFFFFF"}, 2, {R"("status_name":"NEEDS_FORCE")", "one attempt left"}},
      {{"sle4442", "write", "40", "00", "--psc", "FFFFFF"}, 2, {R"("status_name":"NEEDS_FORCE")"}},
      {{"sle4442", "verify", "FFFFFF", "--force"}, 0, {R"("attempts_left":3,"verified":true)"}},
      {{"sle4442", "verify", "123456"}, 5, {R"("attempts_left":2)"}},
      {{"sle4442", "verify", "123456"}, 5, {R"("attempts_left":1)"}},
      {{"sle4442", "verify", "123456", "--force"}, 5, {R"("attempts_left":0)", "locked for good"}},
      {{"sle4442", "verify", "FFFFFF", "--force"}, 5, {R"("status_name":"CODE_LOCKED")"}}}},
    {"sle4428 attempts",
     {"insert 0 sle4428"},
     {{{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":7)", "7 attempts left"}},
      {{"sle4428", "verify", "FFFF"}, 0, {R"("attempts_left":8,"verified":true)"}}}},
    {"sle4428 last attempt",
     {"insert 0 sle4428"},
     {{{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":7)"}},
      {{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":6)"}},
      {{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":5)"}},
      {{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":4)"}},
      {{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":3)"}},
      {{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":2)"}},
      {{"sle4428", "verify", "1234"}, 5, {R"("attempts_left":1)"}},
      {{"sle4428", "verify", "FFFF"}, 2, {R"("status_name":"NEEDS_FORCE")"}},
      {{"sle4428", "write", "0", "00", "--psc", "FFFF", "--force"},
       0,
       {R"("attempts_left":8,"verified":true)"}}}},
    {"at88sc102",
     {"insert 0 at88sc102"},
     {{{"at88sc102", "read", "1", "--length", "4"}, 0, {R"("zone":1,"address":0,"data":"FFFFFFFF")"}},
      {{"at88sc102", "write", "1", "2", "1234", "--code", "F0F0"},
       0,
       {R"("attempts_left":4,"verified":true,"zone":1,"address":2,"written":2)"}},
      {{"at88sc102", "read", "1", "--length", "4"}, 0, {R"("data":"FFFF1234")"}},
      {{"at88sc102", "verify", "1234"},
       5,
       {R"("attempts_left":3)", "3 attempts left", R"("call":"at88sc102_pwd_check")"}},
      {{"at88sc102", "verify", "1234"}, 5, {R"("attempts_left":2)"}},
      {{"at88sc102", "verify", "1234"}, 5, {R"("attempts_left":1)"}},
      {{"at88sc102", "verify", "F0F0"},
       2,
       {R"("status_name":"NEEDS_FORCE")", "AT88SC102 has one attempt left"}},
      {{"at88sc102", "verify", "F0F0", "--force"}, 0, {R"("attempts_left":4,"verified":true)"}},
      {{"at88sc102", "write", "1", "0", "00", "--ec"}, 2, {"--ec"}},
      {{"at88sc102", "read", "3"}, 2, {"zone"}}}},
    {"at88sc102 without a card", {}, {{{"at88sc102", "read", "1"}, 4, {R"("status_name":"NO_CARD")"}}}},
    {"a reply that never comes",
     {"fault after 1 drop 1000"},  // the open's probe is answered, the next reply is not
     {{{"version"},
       6,
       {R"("error":"reading the version failed: no reply from the reader (RS_NO_START_BYTE): )",
        "did not answer in time"}}}},
    {"apdu forms",
     {"insert 0 cpu"},
     {{{"apdu", "00", "84", "00", "00", "08"},
       0,
       {R"("exchanges":[{"command":"0084000008",)", R"("sw":"9000"}])"}},
      {{"apdu", "00:84:00:00:08", "00 84 00 00 04"},
       0,
       {R"({"command":"0084000008",)", R"({"command":"0084000004",)"}},
      {{"apdu", "00", "84"}, 2, {"APDU 1: 2 bytes given, 4 to 997 bytes expected"}},
      {{"apdu", "0084000008", "08"}, 2, {"APDU 2: 1 bytes given"}},
      {{"apdu", "00 84 0 00"}, 2, {"APDU 1", R"(\"0\" is not one byte)"}},
      // SELECT on T=0 announces its answer with 61xx; --get-response fetches it.
      {{"apdu", "00A40000023F00"}, 0, {R"("response":"6117","sw":"6117"}])"}},
      {{"apdu", "--get-response", "00A40000023F00"},
       0,
       {R"({"command":"00C0000017","response":"6F15)", R"("sw":"9000"}])"}}}},
    {"failures in plain words",
     {"pin cancel 10"},
     {{{"pin"},
       5,
       {R"x("error":"the member cancelled the PIN entry (status 0120)")x", R"("call":"zq_kb_getpin")"}},
      {{"apdu", "0084000008"}, 4, {R"x("error":"no card in the contact slot (status 0101)")x"}},
      {{"version"}, 0, {R"("channel":"serial","channel_port":")"}},
      {{"mifare", "read", "100"}, 2, {"(0 to 63); a 4K card needs --size 4k"}},
      {{"mifare", "read", "300"}, 2, {"(0 to 63)\"}"}}}},
    // "No card" reads the same in every family; the PIN pad's own words are named.
    {"no card, in every family",
     {},
     {{{"mifare", "card"}, 4, {R"x("error":"no card in the field (status 0101)")x", R"("call":"rf_card")"}},
      {{"mifare", "dump", "0"}, 4, {R"x("error":"no card in the field (status 0101)")x"}},
      {{"apdu", "--rf", "0084000004"}, 4, {R"x("error":"no card in the field (status 0101)")x"}},
      {{"apdu", "--slot", "2", "0084000004"},
       4,
       {R"x("error":"no card in the contact slot (status 0101)")x"}},
      {{"sle4442", "read"}, 4, {R"x("error":"no card in the contact slot")x"}},
      {{"sle4428", "read"}, 4, {R"x("error":"no card in the contact slot")x"}},
      {{"at88sc102", "read", "1"}, 4, {R"x("error":"no card in the contact slot")x"}}}},
    {"pin timed out",
     {"pin timeout"},
     {{{"pin", "--timeout", "6"},
       5,
       {R"("reader_status":"0121")", R"x("error":"the PIN pad's entry time-out passed (status 0121)")x"}}}},
    {"wait for a card in the field",
     {"place mifare1k A1B2C3D4"},
     {{{"wait"}, 0, {kOk, R"("event":"placed","slot_card":false,"field_card":true,"uid":"A1B2C3D4")"}},
      {{"wait", "placed", "--rf"}, 0, {R"("event":"placed","field_card":true,"uid":"A1B2C3D4")"}},
      {{"wait", "taken", "--slot"}, 0, {R"("event":"taken","slot_card":false})"}},
      {{"wait", "--slot", "--timeout", "1"},
       8,
       {R"("status_name":"TIMED_OUT")", "no card was placed within --timeout"}},
      {{"wait", "taken", "--timeout", "1"}, 8, {"the card was not taken within --timeout"}}}},
    {"wait for a card in the slot",
     {"insert 0 sle4442"},
     {{{"wait", "--slot"}, 0, {R"("event":"placed","slot_card":true})"}},
      {{"wait", "taken", "--rf"}, 0, {R"("event":"taken","field_card":false})"}}}},
    {"wait usage",
     {},
     {{{"wait", "--slot", "--rf"}, 2, {"exclude each other"}},
      {{"wait", "soon"}, 2, {"unknown action", "placed, taken"}},
      {{"wait", "--timeout", "0"}, 2, {"--timeout"}},
      {{"wait", "placed", "taken"}, 2, {R"("status_name":"USAGE")"}}}},
    {"usage",
     {},
     {{{"frobnicate"}, 2, {R"("command":"frobnicate")", "unknown command"}},
      {{"\xFF\xC3x"}, 2, {R"("command":"\ufffd\ufffdx")"}},
      {{"mifare"}, 2, {"missing action"}},
      {{"mifare", "card", "--bogus"}, 2, {"unknown option --bogus"}},
      {{"beep", "--count", "-1"}, 2, {R"(--count: \"-1\" is not a number)"}},
      {{"beep", "--volume", "1"}, 2, {"unknown option --volume"}},
      {{"beep", "--count=0x10"}, 0, {R"("count":16)"}},
      {{"beep", "--count", "1x"}, 2, {"--count: \\\"1x\\\" is not a number"}}}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Has no members, since the test body itself makes the folder and the vexsim of its case.
class VexctlCase : public ::testing::TestWithParam<Case> {};

// Starts a vexsim, brings it into the state the case asks for, then runs the steps one by one and
// holds each report against what the step expects. Reports are compared as text and not parsed, so
// the checks also fix the spelling and the order of neighbouring fields.
TEST_P(VexctlCase, ExitStatusAndReport) {
  // Checked before anything is started, because both programs are found through these variables.
  if (Env("VEXCTL").empty() || Env("VEXSIM").empty()) GTEST_SKIP() << "VEXCTL and VEXSIM are set by CTest";
  // Declared before sim, so the folder is removed after the simulator that uses it has been
  // destroyed.
  TempDir dir;
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  // A control line that is answered with an error ends the case, as the steps would then meet the
  // wrong card or none.
  for (const std::string &line : GetParam().setup)
    ASSERT_EQ(sim.Control(line).find("error"), std::string::npos) << line;
  // A wrong status or a missing piece is recorded and the next step still runs. As steps build on
  // each other, the first failure is the one to look at.
  for (const Step &step : GetParam().steps) {
    // The common options go in front of the subcommand. A step may begin with more of them, as
    // {"--baud", "9600", "version"} does.
    std::vector<std::string> args{"--port", sim.link().string(), "--json"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const Outcome run = Vexctl(dir.path(), args);
    // Used in failure messages alone, to tell which step of the case went wrong.
    std::string words;
    for (const auto &a : step.args) words += a + " ";
    EXPECT_EQ(run.exit, step.exit) << words << "\n" << run.out << run.err;
    // One JSON object, one line.
    ASSERT_FALSE(run.out.empty()) << words;
    // The ASSERT before this is needed: front() must not be called on an empty string, and size()
    // - 1 below would wrap around.
    EXPECT_EQ(run.out.front(), '{') << words;
    // The first line break has to be the last character: in a report of 120 characters find() must
    // give 119. A second line, or a missing line break, gives another value.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << words;
    // The comma closes the number, so an expected 2 is not satisfied by a report that says 20.
    EXPECT_NE(run.out.find("\"exit\":" + std::to_string(step.exit) + ","), std::string::npos) << run.out;
    for (const std::string &piece : step.holds)
      EXPECT_NE(run.out.find(piece), std::string::npos) << words << "\n" << piece << "\n" << run.out;
  }
}

// GoogleTest accepts letters, digits and underscores in the name of a parameterised test. Other
// characters are replaced one for one, so "mifare key B" becomes "mifare_key_B".
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  std::string name = info.param.name;
  // The character goes to isalnum as unsigned char because a negative value other than EOF is
  // undefined there.
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A case can be picked by its full name, such as
// Vexctl/VexctlCase.ExitStatusAndReport/mifare_key_B.
INSTANTIATE_TEST_SUITE_P(Vexctl, VexctlCase, ::testing::ValuesIn(kCases), CaseName);

// Fixture for the tests that need more than a row of the table: files, a locked port, a terminal
// or output meant for people. It supplies the folder; a test that needs a vexsim starts one in its
// body.
class VexctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on both
    // variables.
    if (Env("VEXCTL").empty() || Env("VEXSIM").empty()) GTEST_SKIP() << "VEXCTL and VEXSIM are set by CTest";
  }
  // Outlives the locals of the test body, so a vexsim started there is gone before its folder is.
  TempDir dir;
};

// Takes an image through restore and dump and compares the files, then changes a few bytes in the
// middle, and ends with two restores that must fail: one that does not fit and one without a file.
TEST_F(VexctlTest, EepromDumpedAndRestoredThroughAFile) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  const std::string port = sim.link().string();
  const auto image = dir.path() / "eeprom.bin";
  std::string bytes;
  // 400 bytes fill the whole EEPROM. The values wrap at 256 and differ from one address to the
  // next, so shifted data would not compare equal: i = 36 gives 252, i = 37 gives 259, kept as 3.
  for (int i = 0; i < 400; ++i) bytes += static_cast<char>(i * 7);
  vexa_test::WriteFile(image, bytes);

  Outcome run = Vexctl(dir.path(), {"--port", port, "--json", "eeprom", "restore", image.string()});
  ASSERT_EQ(run.exit, 0) << run.out;
  // Neither value was given on the command line: the address defaults to 0 and the length is that
  // of the file.
  EXPECT_NE(run.out.find(R"("address":0,"length":400)"), std::string::npos) << run.out;

  const auto back = dir.path() / "back.bin";
  // Without --length the dump runs to the end, so the file must be equal to all 400 bytes.
  run = Vexctl(dir.path(), {"--port", port, "--json", "eeprom", "dump", back.string()});
  ASSERT_EQ(run.exit, 0) << run.out;
  EXPECT_EQ(ReadFile(back), bytes);

  // A part from an odd address: only those bytes change.
  vexa_test::WriteFile(image, "\xAA\xBB\xCC");
  ASSERT_EQ(Vexctl(dir.path(), {"--port", port, "eeprom", "restore", image.string(), "--address", "3"}).exit,
            0);
  // Reads addresses 2 to 6, which is the three changed bytes at 3, 4 and 5 with one neighbour on
  // either side.
  ASSERT_EQ(
      Vexctl(dir.path(), {"--port", port, "eeprom", "dump", back.string(), "--address", "2", "--length", "5"})
          .exit,
      0);
  // The neighbours must still hold the first image: 2 * 7 = 14 in front and 6 * 7 = 42 behind.
  EXPECT_EQ(ReadFile(back), std::string{bytes[2]} + "\xAA\xBB\xCC" + bytes[6]);

  // The image still has three bytes, and 398 + 3 = 401 goes one past the end. This counts as wrong
  // usage, exit 2, and the message says how many bytes would have fitted.
  run =
      Vexctl(dir.path(), {"--port", port, "--json", "eeprom", "restore", image.string(), "--address", "398"});
  EXPECT_EQ(run.exit, 2) << run.out;
  EXPECT_NE(run.out.find("only 2 fit"), std::string::npos) << run.out;
  run = Vexctl(dir.path(), {"--port", port, "--json", "eeprom", "restore", (dir.path() / "none").string()});
  // A file that cannot be read has its own status, 1, apart from wrong words and from trouble with
  // the reader.
  EXPECT_EQ(run.exit, 1) << run.out;
  EXPECT_NE(run.out.find(R"("status_name":"FILE_ERROR")"), std::string::npos) << run.out;
}

TEST_F(VexctlTest, OpenFailureNamesTheReasonAndWhatToDo) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  // Another program holding the reader's port, as VexaMember would.
  const int held = ::open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto plain_file = dir.path() / "notes.txt";
  vexa_test::WriteFile(plain_file, "not a port");

  // The status and its name are the library's, as open_device returned them.
  struct Reason {
    std::string port, failure, advice;
    int status;
    std::string name;
  };
  const std::vector<Reason> reasons{
      {(dir.path() / "no-such-port").string(), "no-reader", "lsusb", -21, "RS_PORT_OPEN_FAILED"},
      {plain_file.string(), "not-serial", "check the path given with --port", -22, "RS_PORT_STATE_FAILED"},
      {sim.link().string(), "busy", "VexaMember", -20, "RS_PORT_IN_USE"},
  };
  for (const Reason &r : reasons) {
    const Outcome json = Vexctl(dir.path(), {"--port", r.port, "--json", "version"});
    EXPECT_EQ(json.exit, 3) << r.failure;
    EXPECT_NE(
        json.out.find(R"("status":)" + std::to_string(r.status) + R"(,"status_name":")" + r.name + "\""),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("failure":")" + r.failure + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(r.advice), std::string::npos) << json.out;

    const Outcome human = Vexctl(dir.path(), {"--port", r.port, "version"});
    EXPECT_EQ(human.exit, 3);
    EXPECT_EQ(human.out, "");
    EXPECT_NE(human.err.find("vexctl version: "), std::string::npos) << human.err;
    EXPECT_NE(human.err.find(r.advice), std::string::npos) << human.err;
  }
  ::close(held);
  EXPECT_EQ(Vexctl(dir.path(), {"--port", sim.link().string(), "version"}).exit, 0);
}

// Checks the text form of a report, with nothing on standard error after a success, and then the
// help texts, which are asked for without a port.
TEST_F(VexctlTest, HumanOutputAndHelp) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(sim.Control("place mifare1k A1B2C3D4").find("error"), std::string::npos);
  Outcome run = Vexctl(dir.path(), {"--port", sim.link().string(), "mifare", "card"});
  EXPECT_EQ(run.exit, 0);
  // The whole output is compared, so an added line or field in the text form fails here.
  EXPECT_EQ(run.out, "uid: A1B2C3D4\n");
  EXPECT_EQ(run.err, "");
  // No terminal: no progress bar on standard error.
  run = Vexctl(dir.path(), {"--port", sim.link().string(), "mifare", "dump", "0"});
  EXPECT_EQ(run.exit, 0);
  // Block 0 begins with the card's number, so the first line of the dump shows the A1B2C3D4 placed
  // above.
  EXPECT_NE(run.out.find("sectors:\nsector 0\n  0: A1B2C3D4"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");

  run = Vexctl(dir.path(), {"--help"});
  EXPECT_EQ(run.exit, 0);
  // "Exit status" is a heading of the help text; the other words are subcommands.
  for (const char *command : {"version", "serial", "beep", "led", "slot", "baud", "mifare", "apdu", "sle4442",
                              "sle4428", "pin", "lcd", "eeprom", "Exit status"})
    EXPECT_NE(run.out.find(command), std::string::npos) << command;
  run = Vexctl(dir.path(), {"mifare", "--help"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("value-init BLOCK VALUE"), std::string::npos) << run.out;
  // Running without words is an error and not a request for help: the status is 2 and the reason
  // goes to standard error.
  run = Vexctl(dir.path(), {});
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("no command given"), std::string::npos) << run.err;
}

// For people: failures in words on standard error, the channel, the version,
// and "-" as standard output.
TEST_F(VexctlTest, TextSaysWhatFailedAndWhere) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  const std::string port = sim.link().string();
  ASSERT_EQ(sim.Control("place mifare1k A1B2C3D4").find("error"), std::string::npos);
  // Block 7 is the trailer of sector 1 and starts with key A. The new key differs from the
  // FFFFFFFFFFFF that the dump uses when no --key is given, so authentication of this sector
  // fails.
  ASSERT_EQ(sim.Control("block 7 A0A1A2A3A4A5FF078069FFFFFFFFFFFF").find("error"), std::string::npos);

  Outcome run = Vexctl(dir.path(), {"--port", port, "mifare", "dump", "1"});
  EXPECT_EQ(run.exit, 5);
  // The report names the failure at its sector, in addition to the message on standard error
  // below.
  EXPECT_NE(run.out.find("sector 1: the reader refused the authentication of block 4 with "
                         "key A (status 0104)\n"),
            std::string::npos)
      << run.out;
  // Symbolic status names belong to the JSON form; the text for people gives the reason in words
  // and the status number.
  EXPECT_EQ(run.out.find("READER_STATUS"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "vexctl mifare: sector 1: the reader refused the authentication of block 4 "
            "with key A (status 0104)\n");

  run = Vexctl(dir.path(), {"--port", port, "version"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("channel: serial " + port + "\n"), std::string::npos) << run.out;

  run = Vexctl(dir.path(), {"--port", port, "eeprom", "dump", "-", "--length", "4"});
  EXPECT_EQ(run.exit, 0) << run.err;
  // With "-" the bytes go out raw: exactly four, without a heading or a line break. The EEPROM of
  // a new vexsim reads FF.
  EXPECT_EQ(run.out, std::string(4, '\xFF'));
  // "-" to restore is standard input.
  vexa_test::WriteFile(dir.path() / "part.bin", "\x01\x02\x03");
  // A shell is needed for the redirection. The program, port and file are passed as $0, $1 and $2
  // and quoted in the script, so their paths are not parsed as shell text.
  ChildProcess restore({"/bin/sh", "-c", "\"$0\" --port \"$1\" eeprom restore - --address 1 < \"$2\"",
                        Env("VEXCTL"), port, (dir.path() / "part.bin").string()},
                       dir.path(), "restore-stdin");
  ASSERT_EQ(restore.Wait(60000), 0) << restore.Stderr();
  // Restored from address 1, the three bytes fill 1 to 3; 0 and 4 must still be FF.
  run = Vexctl(dir.path(), {"--port", port, "eeprom", "dump", "-", "--length", "5"});
  EXPECT_EQ(run.out, "\xFF\x01\x02\x03\xFF");
  // The folder "no" does not exist, so the output file cannot be created, and the system's own
  // reason must appear in the message.
  run = Vexctl(dir.path(), {"--port", port, "eeprom", "dump", (dir.path() / "no" / "such").string()});
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(
      run.err.find("cannot write " + (dir.path() / "no" / "such").string() + ": No such file or directory"),
      std::string::npos)
      << run.err;

  for (const char *flag : {"--version"}) {
    run = Vexctl(dir.path(), {flag});
    EXPECT_EQ(run.exit, 0);
    // rfind with position 0 matches at the start of the text or not at all, which makes it a test
    // for the prefix.
    EXPECT_EQ(run.out.rfind("vexctl ", 0), 0u) << run.out;
  }
  // The short option must print the same as --help, both for the program as a whole and for a
  // subcommand.
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"mifare", "-h"}}) {
    run = Vexctl(dir.path(), words);
    EXPECT_EQ(run.exit, 0) << run.err;
    // The number of words selects the counterpart: one word is compared with the general help, two
    // with the help of mifare.
    EXPECT_EQ(run.out, Vexctl(dir.path(), words.size() == 1 ? std::vector<std::string>{"--help"}
                                                            : std::vector<std::string>{"mifare", "--help"})
                           .out);
  }
}

// A dump with standard error on a terminal draws its progress there and
// wipes it at the end; standard output keeps only the report.
TEST_F(VexctlTest, DumpDrawsProgressOnATerminal) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(sim.Control("place mifare1k A1B2C3D4").find("error"), std::string::npos);
  // The child gets the slave side as its standard error and so sees a terminal there; the test
  // reads from the master side what was drawn.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string exe = Env("VEXCTL"), port = sim.link().string(), out = (dir.path() / "dump.out").string();
  std::vector<std::string> words{exe, "--port", port, "mifare", "dump", "all"};
  // These pointers lead into the strings of words, so words must not be changed before the spawn.
  // The list has to end with a null pointer.
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The actions are carried out in the child in the order they are added: standard output to a
  // file, standard error to the terminal, then the master closed, since that end belongs to the
  // test.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  // The parent's slave has just been closed for a reason: as long as it were open, the terminal
  // would still have a user after the child's exit and the read below would not end with EIO.
  std::string terminal;
  for (;;) {  // until the child's end closes the terminal (EIO)
    // The wait is limited to 30 seconds per round, so a child that falls silent cannot keep this
    // loop going.
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    // The drawing may arrive in pieces of any size, so it is collected and searched as a whole
    // later.
    terminal.append(buf, static_cast<size_t>(n));
  }
  // Collected after the reading is done: a child blocked on a full terminal buffer could not exit.
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  // WEXITSTATUS has a meaning only for a normal exit, hence WIFEXITED first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The bar is 30 characters wide and starts empty, before the first of the 16 sectors of a 1K
  // card is read.
  EXPECT_NE(terminal.find("\r[" + std::string(30, '.') + "] 0/16 sectors"), std::string::npos) << terminal;
  // After the full bar a carriage return and the erase sequence ESC [ K must follow directly,
  // which clear the line.
  EXPECT_NE(terminal.find("\r[" + std::string(30, '#') + "] 16/16 sectors\r\033[K"), std::string::npos)
      << terminal;
  const std::string report = ReadFile(out);
  EXPECT_NE(report.find("sector 15\n"), std::string::npos) << report;
  // The bar starts with a bracket and the text report has none, so a single one would mean that
  // progress got into the file.
  EXPECT_EQ(report.find('['), std::string::npos) << report;
}

// wait blocks until a card comes; --watch prints every event as one line,
// the state at the start first.
TEST_F(VexctlTest, WaitBlocksUntilACardComesAndWatchPrintsEachEvent) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready());
  const std::string port = sim.link().string();
  {
    ChildProcess wait({Env("VEXCTL"), "--port", port, "--json", "wait", "--rf"}, dir.path(), "wait");
    ASSERT_EQ(sim.Control("place mifare1k A1B2C3D4").find("error"), std::string::npos);
    ASSERT_EQ(wait.Wait(60000), 0) << wait.Stderr();
    EXPECT_NE(wait.Stdout().find(R"("event":"placed","field_card":true,"uid":"A1B2C3D4")"), std::string::npos)
        << wait.Stdout();
    ASSERT_EQ(sim.Control("take").find("error"), std::string::npos);
  }
  ChildProcess watch({Env("VEXCTL"), "--port", port, "--json", "wait", "--watch"}, dir.path(), "watch");
  std::vector<std::string> expected{R"({"event":"empty","where":"slot"})",
                                    R"({"event":"empty","where":"field"})"};
  const auto shows_all = [&] {
    std::string want;
    for (const std::string &line : expected) want += line + "\n";
    return watch.Stdout() == want;
  };
  ASSERT_TRUE(vexa_test::WaitUntil(shows_all, 30000)) << watch.Stdout();
  struct Step {
    std::string control, line;
  } steps[] = {
      {"place mifare1k A1B2C3D4", R"({"event":"placed","where":"field","uid":"A1B2C3D4"})"},
      {"insert 0 sle4442", R"({"event":"placed","where":"slot"})"},
      {"take", R"({"event":"taken","where":"field"})"},
      {"eject 0", R"({"event":"taken","where":"slot"})"},
  };
  for (const Step &step : steps) {
    ASSERT_EQ(sim.Control(step.control).find("error"), std::string::npos) << step.control;
    expected.push_back(step.line);
    ASSERT_TRUE(vexa_test::WaitUntil(shows_all, 30000)) << step.control << "\n" << watch.Stdout();
  }
  watch.Signal(SIGTERM);
  watch.Wait(10000);
  // For people: the same lines in words; --timeout ends the watch as a success.
  ASSERT_EQ(sim.Control("place mifare1k A1B2C3D4").find("error"), std::string::npos);
  const Outcome human = Vexctl(dir.path(), {"--port", port, "wait", "--watch", "--timeout", "1"});
  EXPECT_EQ(human.exit, 0) << human.err;
  EXPECT_EQ(human.out, "empty slot\npresent field A1B2C3D4\n");
}

// list opens nothing and needs no reader: what it names is present.
TEST_F(VexctlTest, ListNamesWhatIsPresent) {
  const Outcome run = Vexctl(dir.path(), {"--json", "list"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(R"("usb_readers":[)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"("port_usb_takes":)"), std::string::npos) << run.out;
  const size_t ports = run.out.find(R"("serial_ports":[)");
  ASSERT_NE(ports, std::string::npos) << run.out;
  for (size_t at = run.out.find(R"("path":")", ports); at != std::string::npos;
       at = run.out.find(R"("path":")", at + 1)) {
    const size_t start = at + 8;
    const std::string path = run.out.substr(start, run.out.find('"', start) - start);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  const Outcome human = Vexctl(dir.path(), {"list"});
  EXPECT_EQ(human.exit, 0);
  EXPECT_NE(human.out.find("usb readers: "), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("port usb takes: "), std::string::npos) << human.out;
}

}  // namespace

// A trace that cannot be written is said once, and the call still works.
TEST_F(VexctlTest, UnwritableTraceIsSaidOnce) {
  // The folder is not created, so opening the trace file must fail.
  const std::string target = (dir.path() / "no-such-folder" / "frames.trace").string();
  // env sets the variable for this child alone and leaves the test's own environment as it is.
  // --version needs no reader, so no vexsim is started.
  ChildProcess child({"/usr/bin/env", "VEXDRV_TRACE=" + target, Env("VEXCTL"), "--version"}, dir.path(),
                     "vexctl-trace");
  EXPECT_EQ(child.Wait(60000), 0);
  const std::string expected =
      "vexdrv: VEXDRV_TRACE: cannot open " + target + ": No such file or directory; frames are not traced\n";
  // Comparing the whole of standard error is what proves "once": a repeated message or another
  // line would make it differ.
  EXPECT_EQ(child.Stderr(), expected);
}
