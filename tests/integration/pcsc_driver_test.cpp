// The PC/SC driver in a real pcscd (on a socket of the test's own) over a
// vexsim reader, used by real clients: libpcsclite's API, OpenSC's
// opensc-tool and vexctl as the program that finds the reader taken.
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "pcscd_process.h"
#include "vexsim_process.h"
#include "wait.h"

namespace fs = std::filesystem;
using vexa_test::PcscdProcess;
using vexa_test::VexsimProcess;
using vexa_test::WaitUntil;
using Bytes = std::vector<uint8_t>;

namespace {

using vexa_test::Hex;
using vexa_test::ToHex;

// The characters without a terminating zero, for building the historical bytes of an ATR.
Bytes Text(std::string_view t) {
  return Bytes(t.begin(), t.end());
}

// Takes the left side by value, so the operands at the call stay unchanged.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One pcscd socket per test process: libpcsclite reads its name once. The
// folder goes when the process ends.
const fs::path &Base() {
  // The constructor sets the socket name in the environment, which has to happen before the first
  // PC/SC call in the process. SetUp guarantees this by calling Base() before any Context exists.
  struct Folder {
    fs::path path;
    Folder() {
      std::string templ = (fs::temp_directory_path() / "vexa-pcsc-XXXXXX").string();
      // mkdtemp overwrites the XXXXXX in templ's own buffer, so the string must be writable.
      path = ::mkdtemp(templ.data());
      ::setenv("PCSCLITE_CSOCK_NAME", (path / "pcscd.comm").c_str(), 1);
    }
    ~Folder() {
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing out of a destructor at
      // process exit.
      fs::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// The last two digits are the slot. The literal 0 in front limits this to slots 0 to 9; the reader
// has six.
std::string ReaderName(int slot) {
  return "Vexa Reader 00 0" + std::to_string(slot);
}

// A failed connection is kept in rv instead of ending the test, because StartPcscd creates
// contexts in a loop while the daemon is still coming up.
struct Context {
  SCARDCONTEXT handle = 0;
  LONG rv;
  Context() { rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle); }
  ~Context() {
    if (rv == SCARD_S_SUCCESS) SCardReleaseContext(handle);
  }
  std::vector<std::string> Readers() const {
    DWORD size = 0;
    // The first call asks for the size, the second fills the buffer. Should the list grow in
    // between, the second call fails and the result is an empty list.
    if (SCardListReaders(handle, nullptr, nullptr, &size) != SCARD_S_SUCCESS) return {};
    std::string all(size, '\0');
    if (SCardListReaders(handle, nullptr, all.data(), &size) != SCARD_S_SUCCESS) return {};
    std::vector<std::string> names;
    // The names follow one another, each with its own zero, and an empty name ends the list. The
    // step uses the name just added: its length plus one for the zero.
    for (size_t at = 0; at < all.size() && all[at]; at += names.back().size() + 1)
      names.emplace_back(all.c_str() + at);
    return names;
  }
};

// The defaults are what a caller sees when no status call succeeded; neither Present nor Empty
// holds for them.
struct ReaderState {
  DWORD state = SCARD_STATE_UNAWARE;
  Bytes atr;
};

// Follows the reader through SCardGetStatusChange until `done` holds or
// timeoutMs passes; gives the last state seen.
template <class Done>
ReaderState AwaitState(const Context &c, const std::string &reader, Done done, int timeoutMs = 15000) {
  SCARD_READERSTATE rs{};
  rs.szReader = reader.c_str();
  // UNAWARE makes the first call return the current state at once, so a card that is already there
  // is noticed without waiting for a change.
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  ReaderState seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The remaining time is clamped at zero, because a negative count converted to DWORD would
    // become a wait of weeks.
    const DWORD wait =
        rs.dwCurrentState == SCARD_STATE_UNAWARE ? 0 : static_cast<DWORD>(std::max<long>(left.count(), 0));
    const LONG rv = SCardGetStatusChange(c.handle, wait, &rs, 1);
    if (rv == SCARD_S_SUCCESS) {
      seen.state = rs.dwEventState;
      seen.atr.assign(rs.rgbAtr, rs.rgbAtr + rs.cbAtr);
      // Handing the last state back makes the next call block until something differs from it.
      // CHANGED is an output flag and is removed first.
      rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
      if (done(seen)) return seen;
    } else if (rv != SCARD_E_TIMEOUT) {
      // Errors other than a timeout end the wait early. The caller tests the returned state again,
      // so this shows up as a failed condition.
      return seen;
    }
    if (std::chrono::steady_clock::now() >= end) return seen;
  }
}

// Tests a single bit, since the state also carries flags such as "in use" and an event counter in
// its upper half.
bool Present(const ReaderState &s) {
  return (s.state & SCARD_STATE_PRESENT) != 0;
}
// Not the opposite of Present: a reader that has become unavailable is neither.
bool Empty(const ReaderState &s) {
  return (s.state & SCARD_STATE_EMPTY) != 0;
}

// A connection for the lifetime of the object. Tests check rv themselves, since a refused
// connection is sometimes the expected result.
struct Card {
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  LONG rv;
  Card(const Context &c, const std::string &reader, DWORD share = SCARD_SHARE_SHARED) {
    // A direct connection names no protocol, so it also works on a slot without a card. The other
    // share modes offer T=0 and T=1 and let pcscd choose.
    rv = SCardConnect(c.handle, reader.c_str(), share,
                      share == SCARD_SHARE_DIRECT ? 0 : SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle,
                      &protocol);
  }
  ~Card() {
    // Leaves the card powered and not reset, so one connection ending does not disturb another
    // client.
    if (rv == SCARD_S_SUCCESS) SCardDisconnect(handle, SCARD_LEAVE_CARD);
  }
  // The response, or "error XXXXXXXX" for a failed transmission.
  std::string Transmit(std::string_view apdu_hex) const {
    const Bytes apdu = Hex(apdu_hex);
    std::array<uint8_t, 1024> resp{};
    // Holds the buffer size on the way in and the response length on the way out.
    DWORD len = resp.size();
    // The protocol header must match what SCardConnect negotiated, which is T=0 or T=1 depending
    // on the card.
    const SCARD_IO_REQUEST *pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG r =
        SCardTransmit(handle, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, resp.data(), &len);
    if (r != SCARD_S_SUCCESS) {
      // "error " and eight hex digits take 14 characters. No hex response can begin like this, so
      // a failure cannot pass for card data.
      char text[32];
      std::snprintf(text, sizeof text, "error %08lX", static_cast<unsigned long>(r));
      return text;
    }
    return ToHex(Bytes(resp.begin(), resp.begin() + len));
  }
};

// Runs a command line, its standard output and error together; exit status in `status`.
std::string RunCommand(const std::string &command, int &status) {
  // If popen fails, status is left as it was, which is why callers start it at -1.
  std::string out;
  FILE *p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  // pclose gives a wait status, not an exit code. A command ended by a signal is reported as -1.
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

class PcscDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *driver = std::getenv("VEXA_IFD");
    ASSERT_TRUE(driver && *driver) << "VEXA_IFD (the driver's path) is not set";
    driver_ = driver;
    dir_ = Base() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removes what an earlier repetition of the same test in this process may have left behind.
    fs::remove_all(dir_);
    for (const char *sub : {"conf", "sim0", "sim1"}) fs::create_directories(dir_ / sub);
    sim_ = std::make_unique<VexsimProcess>(dir_ / "sim0");
    // The simulator must be up before the configuration is written, because its link path goes
    // into that file.
    ASSERT_TRUE(sim_->ready()) << sim_->Stderr();
    vexa_test::WriteReaderConf(dir_ / "conf" / "vexa", "Vexa Reader", sim_->link().string(), driver_);
  }
  void TearDown() override {
    // Still empty when a test was skipped or failed before StartPcscd.
    if (pcscd_) {
      // Stopped before the log is read, so that messages from its shutdown are included.
      pcscd_->Stop();
      if (HasFailure()) std::fprintf(stderr, "pcscd's log:\n%s\n", pcscd_->Log().c_str());
    }
  }

  // pcscd with the reader.conf entries written so far; ready once it lists `readers` readers.
  void StartPcscd(size_t readers = 6) {
    // The socket has to be the path Base() put in the environment, or the clients here would look
    // elsewhere.
    pcscd_ = std::make_unique<PcscdProcess>(dir_ / "conf", Base() / "pcscd.comm", dir_ / "pcscd.log");
    ASSERT_TRUE(pcscd_->started());
    // A new context per attempt, since one that failed while the daemon was starting stays
    // unusable. The count must match exactly.
    ASSERT_TRUE(WaitUntil([&] {
      Context c;
      return c.rv == SCARD_S_SUCCESS && c.Readers().size() == readers;
    })) << pcscd_->Log();
  }

  // Passes one command to the simulator. The tests compare the answer with an empty string to see
  // that it was accepted.
  std::string Control(const std::string &line) { return sim_->Control(line); }

  // A pyscard client: `script` run by Debian's interpreter (where
  // python3-pyscard is installed); its output, exit status in `status`.
  std::string RunPython(const char *name, const char *script, int &status) {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const fs::path file = dir_ / name;
    {
      std::ofstream out(file);
      out << script;
    }
    return RunCommand("timeout 60 " + python + " " + file.string(), status);
  }

  fs::path dir_;
  std::string driver_;
  std::unique_ptr<VexsimProcess> sim_;
  // Declared after sim_ and so destroyed before it: the daemon goes while its reader still exists.
  std::unique_ptr<PcscdProcess> pcscd_;
};

TEST_F(PcscDriver, SixSlotsListedEachNamedForWhatItIs) {
  StartPcscd();
  Context c;
  const std::vector<std::string> expected_readers = {ReaderName(0), ReaderName(1), ReaderName(2),
                                                     ReaderName(3), ReaderName(4), ReaderName(5)};
  EXPECT_EQ(c.Readers(), expected_readers);
  const char *names[] = {"contact card slot", "SAM 1", "SAM 2", "SAM 3", "SAM 4", "contactless field"};
  for (int slot = 0; slot < 6; ++slot) {
    // The slots are empty in this test, so a shared connection would fail for want of a card.
    Card direct(c, ReaderName(slot), SCARD_SHARE_DIRECT);
    ASSERT_EQ(direct.rv, SCARD_S_SUCCESS) << slot;
    // The zero fill guarantees an end for the string built from the attribute below.
    std::array<uint8_t, 128> attr{};
    DWORD len = attr.size();
    ASSERT_EQ(SCardGetAttrib(direct.handle, SCARD_ATTR_VENDOR_IFD_TYPE, attr.data(), &len), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(attr.data())),
              std::string("Vexa reader, ") + names[slot]);
  }
}

TEST_F(PcscDriver, CardsArriveWithTheirAtrsAndLeave) {
  StartPcscd();
  struct Case {
    int slot;
    const char *put, *take;
    Bytes atr;
  };
  // The low half of the second byte counts the historical bytes: 9 in 69 and in 59, the length of
  // VEXACPU01 and VEXASAM01. The two bytes after it are the interface bytes announced by the high
  // half.
  const Bytes cpu = Hex("3B 69 00 00") + Text("VEXACPU01");
  const Bytes sam = Hex("3B 59 18 00") + Text("VEXASAM01");
  // The contactless ATRs end in a check byte, the XOR of everything after 3B. For cpu-rf, 81 80 01
  // 80 gives 80. The two storage cards differ in the card name, 01 against 02, and so end in 6A
  // and 69.
  const Case cases[] = {
      {0, "insert 0 cpu", "eject 0", cpu},
      {1, "insert 1 sam", "eject 1", sam},
      {4, "insert 4 sam", "eject 4", sam},
      // ISO 14443-4: the historical bytes of the ATS (80)
      {5, "place cpu-rf 01020304", "take", Hex("3B 81 80 01 80 80")},
      // storage cards: RID A0 00 00 03 06, standard 03, card name 00 01 / 00 02
      {5, "place mifare1k 11223344", "take",
       Hex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A")},
      {5, "place mifare4k 11223344", "take",
       Hex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69")},
  };
  Context c;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.put);
    const std::string reader = ReaderName(k.slot);
    // Slot 5 is used three times, so the previous card must be seen to leave before the next
    // arrives; otherwise its ATR could be taken for the new one.
    ASSERT_TRUE(Empty(AwaitState(c, reader, Empty)));
    ASSERT_EQ(Control(k.put), "");
    const ReaderState in = AwaitState(c, reader, Present);
    ASSERT_TRUE(Present(in));
    EXPECT_EQ(ToHex(in.atr), ToHex(k.atr));
    ASSERT_EQ(Control(k.take), "");
    EXPECT_TRUE(Empty(AwaitState(c, reader, Empty)));
  }
}

TEST_F(PcscDriver, ApdusReachTheCpuCardsInEverySlot) {
  // The cards are in place before pcscd starts, so the driver also has to report cards for which
  // it saw no insertion.
  ASSERT_EQ(Control("insert 0 cpu"), "");
  ASSERT_EQ(Control("insert 2 sam"), "");
  ASSERT_EQ(Control("place cpu-rf 01020304"), "");
  StartPcscd();
  struct Exchange {
    const char *apdu;
    const char *response;  // exact, or "" to check only `length` and `ends`
    // Counted in bytes, including the two status bytes; the comparison doubles it for hex digits.
    // A challenge of 8 bytes gives 10.
    size_t length;
    const char *ends;
  };
  // The name is 0E = 14 bytes long and spells 1PAY.SYS.DDF01; the final 00 asks for as much
  // response as there is.
  const char *select_mf = "00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 00";
  // Contact cards speak T=0: the case-4 SELECT answers 61 17, the FCI comes by GET RESPONSE.
  const std::vector<Exchange> contact = {
      {"00 84 00 00 08", "", 10, "9000"},        // GET CHALLENGE
      {select_mf, "6117", 0, ""},                // case 4
      {"00 C0 00 00 17", "", 0x17 + 2, "9000"},  // GET RESPONSE: the FCI
      {"00 B0 81 00 04", "6A82", 0, ""},         // READ BINARY of a file that is not there
      {"00 55 00 00", "6D00", 0, ""},            // wrong instruction
  };
  // Here the SELECT returns its 23 bytes and the status in one go, without a GET RESPONSE. FF CA
  // returns the UID given to the place command, followed by 9000.
  const std::vector<Exchange> contactless = {
      {"00 84 00 00 04", "", 6, "9000"},         {select_mf, "", 0x17 + 2, "9000"},
      {"00 B0 81 00 04", "6A82", 0, ""},         {"00 55 00 00", "6D00", 0, ""},
      {"FF CA 00 00 00", "010203049000", 0, ""},  // UID
      {"FF CA 01 00 00", "809000", 0, ""},        // the ATS's historical bytes
      {"FF B0 00 04 10", "6D00", 0, ""},          // storage-card commands are for storage cards
  };
  struct Slot {
    int slot;
    const std::vector<Exchange> &exchanges;
  };
  Context c;
  for (const Slot &s : {Slot{0, contact}, Slot{2, contact}, Slot{5, contactless}}) {
    SCOPED_TRACE(ReaderName(s.slot));
    ASSERT_TRUE(Present(AwaitState(c, ReaderName(s.slot), Present)));
    Card card(c, ReaderName(s.slot));
    ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
    for (const Exchange &e : s.exchanges) {
      SCOPED_TRACE(e.apdu);
      const std::string got = card.Transmit(e.apdu);
      // An empty response string marks answers whose content varies or is not spelled out, such as
      // a random challenge; those are checked by length and ending.
      if (*e.response) {
        EXPECT_EQ(got, e.response);
      } else {
        EXPECT_EQ(got.size(), 2 * e.length) << got;
        EXPECT_TRUE(got.ends_with(e.ends)) << got;
      }
    }
  }
}

TEST_F(PcscDriver, MifareThroughTheStorageCardCommands) {
  StartPcscd();
  Context c;
  const std::string field = ReaderName(5);
  struct Step {
    const char *apdu, *response;
  };
  const std::string zeros(32, '0');
  const std::vector<Step> steps = {
      {"FF CA 00 00 00", "112233449000"},                          // UID
      {"FF 82 00 00 06 FF FF FF FF FF FF", "9000"},                // transport key into slot 0
      {"FF 82 00 01 06 A0 A1 A2 A3 A4 A5", "9000"},                // a wrong one into slot 1
      {"FF 82 00 07 06 FF FF FF FF FF FF", "6988"},                // no key slot 7
      {"FF 82 20 00 06 FF FF FF FF FF FF", "6987"},                // no non-volatile keys
      {"FF 86 00 00 05 01 00 04 60 00", "9000"},                   // sector 1, key A
      {"FF B0 00 04 10", "000000000000000000000000000000009000"},  // read
      {"FF D6 00 04 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "9000"},
      {"FF B0 00 04 10", "00112233445566778899AABBCCDDEEFF9000"},  // read back
      {"FF B0 00 08 10", "6982"},                                  // sector 2 not authenticated
      {"FF 86 00 00 05 01 00 08 60 01", "6300"},                   // wrong key refused
      {"FF 86 00 00 05 01 00 08 60 00", "9000"},                   // then the right one works
      {"FF B0 00 08 10", "000000000000000000000000000000009000"},
      {"FF 86 00 00 05 01 00 08 62 00", "6986"},  // no such key type
      {"FF 86 00 00 05 01 00 40 60 00", "6A82"},  // block 64 is beyond a 1K card
      {"FF 86 00 00 05 01 00 00 60 00", "9000"},
      {"FF D6 00 00 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "6986"},  // block 0 is read-only
      {"00 A4 04 00 00", "6E00"},  // no ISO 7816 commands on a storage card
      {"FF 00 00 00", "6D00"},
  };
  ASSERT_EQ(Control("place mifare1k 11223344"), "");
  ASSERT_TRUE(Present(AwaitState(c, field, Present)));
  Card card(c, field);
  ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
  for (const Step &s : steps) EXPECT_EQ(card.Transmit(s.apdu), s.response) << s.apdu;
  EXPECT_NE(Control("dump rf").find("00112233445566778899AABBCCDDEEFF"), std::string::npos)
      << Control("dump rf");
}

TEST_F(PcscDriver, MifareFourKReachesItsLargeSectors) {
  ASSERT_EQ(Control("place mifare4k 55667788"), "");
  StartPcscd();
  Context c;
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(5), Present)));
  Card card(c, ReaderName(5));
  ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
  EXPECT_EQ(card.Transmit("FF 82 00 00 06 FF FF FF FF FF FF"), "9000");
  // On a 4K card the first 32 sectors have 4 blocks, 128 in total, and later ones have 16. Block
  // 200 is 72 blocks further on, and 72 / 16 = 4, hence sector 32 + 4 = 36.
  EXPECT_EQ(card.Transmit("FF 86 00 00 05 01 00 C8 60 00"), "9000");  // block 200 of sector 36
  EXPECT_EQ(card.Transmit("FF D6 00 C8 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"), "9000");
  // A length of 00 asks for everything available, here the full block of 16 bytes.
  EXPECT_EQ(card.Transmit("FF B0 00 C8 00"), "0102030405060708090A0B0C0D0E0F109000");
}

TEST_F(PcscDriver, AnExclusiveClientKeepsTheOtherOut) {
  ASSERT_EQ(Control("insert 0 cpu"), "");
  StartPcscd();
  // Two contexts act as two independent clients within one process.
  Context first, second;
  ASSERT_TRUE(Present(AwaitState(first, ReaderName(0), Present)));
  {
    // The inner block bounds the exclusive hold: the destructor disconnects at its end, which lets
    // the second client in afterwards.
    Card owner(first, ReaderName(0), SCARD_SHARE_EXCLUSIVE);
    ASSERT_EQ(owner.rv, SCARD_S_SUCCESS);
    Card other(second, ReaderName(0));
    EXPECT_EQ(other.rv, SCARD_E_SHARING_VIOLATION);
    // The refused attempt must not have disturbed the owner's connection.
    EXPECT_TRUE(owner.Transmit("00 84 00 00 08").ends_with("9000"));
  }
  Card other(second, ReaderName(0));
  ASSERT_EQ(other.rv, SCARD_S_SUCCESS);
  EXPECT_TRUE(other.Transmit("00 84 00 00 08").ends_with("9000"));
}

TEST_F(PcscDriver, ReaderStoppedAndStartedAgain) {
  ASSERT_EQ(Control("insert 0 cpu"), "");
  StartPcscd();
  Context c;
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(0), Present)));
  {
    Card card(c, ReaderName(0));
    ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
    // Shows that the card answered before the stop, so the error that follows is due to the
    // reader's absence.
    ASSERT_TRUE(card.Transmit("00 84 00 00 08").ends_with("9000"));
    ASSERT_EQ(sim_->Stop(), 0);
    EXPECT_TRUE(card.Transmit("00 84 00 00 08").starts_with("error")) << "a reader that is gone answered";
  }
  // Either flag counts: pcscd may keep the reader listed without access to it, or no longer know
  // the name.
  const auto unavailable = [](const ReaderState &s) {
    return (s.state & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) != 0;
  };
  EXPECT_TRUE(unavailable(AwaitState(c, ReaderName(0), unavailable)));
  // The contactless slot has no card, yet it must be reported as gone just like the contact slot.
  EXPECT_TRUE(unavailable(AwaitState(c, ReaderName(5), unavailable)));

  // Assigning directly would construct the new process while the old object still existed, and
  // both use the same folder. The reset makes sure the old one is gone first.
  sim_.reset();
  sim_ = std::make_unique<VexsimProcess>(dir_ / "sim0");  // the same link path
  ASSERT_TRUE(sim_->ready()) << sim_->Stderr();
  ASSERT_EQ(Control("insert 0 cpu"), "");
  // Uses the context from before the stop: the same client sees the reader return without pcscd
  // being restarted.
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(0), Present)));
  EXPECT_TRUE(Empty(AwaitState(c, ReaderName(5), Empty)));
  // A new connection is made, as the earlier one ended with the reader it belonged to.
  Card again(c, ReaderName(0));
  ASSERT_EQ(again.rv, SCARD_S_SUCCESS);
  EXPECT_TRUE(again.Transmit("00 84 00 00 08").ends_with("9000"));
  EXPECT_NE(pcscd_->Log().find("is back"), std::string::npos);
}

TEST_F(PcscDriver, ASecondReaderIsRefusedWithAReason) {
  VexsimProcess other(dir_ / "sim1");
  ASSERT_TRUE(other.ready());
  vexa_test::WriteReaderConf(dir_ / "conf" / "vexa-second", "Second Vexa", other.link().string(), driver_);
  StartPcscd(6);  // whichever pcscd reads first is served, with its six slots
  Context c;
  const std::vector<std::string> names = c.Readers();
  ASSERT_EQ(names.size(), 6u);
  // Cuts the six characters " 00 0N" from the name, so "Vexa Reader 00 00" becomes "Vexa Reader",
  // the name in the configuration.
  const std::string served = names[0].substr(0, names[0].size() - 6);
  for (const std::string &name : names) EXPECT_TRUE(name.starts_with(served)) << name;
  // The reader that is not served must be the one named in the refusal, so its path is picked by
  // elimination.
  const fs::path refused = served == "Vexa Reader" ? other.link() : sim_->link();
  // The refusal may be logged after the six slots are already listed, so the log is polled before
  // it is examined.
  ASSERT_TRUE(WaitUntil([&] { return pcscd_->Log().find("refused") != std::string::npos; }));
  EXPECT_NE(pcscd_->Log().find(refused.string() + " refused"), std::string::npos) << pcscd_->Log();
  EXPECT_NE(pcscd_->Log().find("one reader per process"), std::string::npos) << pcscd_->Log();
}

TEST_F(PcscDriver, OtherProgramsFindTheReaderTaken) {
  const char *vexctl = std::getenv("VEXCTL");
  if (!vexctl || !*vexctl) GTEST_SKIP() << "VEXCTL not set";
  StartPcscd();
  int status = -1;
  // Opens the port directly by its path, past pcscd, which has held it since StartPcscd.
  const std::string out =
      RunCommand(std::string(vexctl) + " --port " + sim_->link().string() + " --json version", status);
  EXPECT_EQ(status, 3) << out;
  EXPECT_NE(out.find("\"failure\":\"busy\""), std::string::npos) << out;
  EXPECT_NE(out.find("held by another program"), std::string::npos) << out;
  EXPECT_NE(out.find("systemctl stop pcscd"), std::string::npos) << out;  // what to do about it
}

TEST_F(PcscDriver, OpenscToolListsTheReadersAndSendsAnApdu) {
  ASSERT_EQ(Control("insert 0 cpu"), "");
  StartPcscd();
  Context c;
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(0), Present)));
  int status = -1;
  // If the tool hangs, timeout ends it and returns a non-zero status, so the test fails instead of
  // blocking.
  const std::string list = RunCommand("timeout 60 opensc-tool --list-readers", status);
  EXPECT_EQ(status, 0) << list;
  for (int slot = 0; slot < 6; ++slot) EXPECT_NE(list.find(ReaderName(slot)), std::string::npos) << list;
  // The second command is refused by the card with 6D00, but the tool still exits with 0 because
  // the exchange itself worked.
  const std::string sent = RunCommand(
      "timeout 60 opensc-tool --reader 0 --send-apdu 00:84:00:00:08 --send-apdu 00:55:00:00", status);
  EXPECT_EQ(status, 0) << sent;
  EXPECT_NE(sent.find("SW1=0x90, SW2=0x00"), std::string::npos) << sent;
  EXPECT_NE(sent.find("SW1=0x6D, SW2=0x00"), std::string::npos) << sent;
}

TEST_F(PcscDriver, PyscardReadsAMifareCardThroughTheStorageCardCommands) {
  ASSERT_EQ(Control("place mifare1k A1B2C3D4"), "");
  ASSERT_EQ(Control("block 5 000102030405060708090A0B0C0D0E0F"), "");
  StartPcscd();
  Context c;
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(5), Present)));
  const char *script =
      "from smartcard.System import readers\n"
      "from smartcard.util import toHexString\n"
      "names = [str(r) for r in readers()]\n"
      "print(len(names), names[5])\n"
      "c = readers()[5].createConnection(); c.connect()\n"
      "print(toHexString(c.getATR()))\n"
      "for apdu in ([0xFF, 0xCA, 0, 0, 0], [0xFF, 0x82, 0, 0, 6] + [0xFF] * 6,\n"
      "             [0xFF, 0x86, 0, 0, 5, 1, 0, 5, 0x60, 0], [0xFF, 0xB0, 0, 5, 16]):\n"
      "    data, sw1, sw2 = c.transmit(apdu)\n"
      "    print(toHexString(data + [sw1, sw2]))\n";
  int status = -1;
  const std::string out = RunPython("client.py", script, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "6 Vexa Reader 00 05\n"
            "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A\n"
            "A1 B2 C3 D4 90 00\n"
            "90 00\n"
            "90 00\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 90 00\n");
}

// A PC/SC program's own PIN-pad path: the feature list, the properties, and
// VERIFY with the PIN the member types on the pad, placed by the driver.
TEST_F(PcscDriver, PyscardVerifiesAPinTypedOnThePad) {
  ASSERT_EQ(Control("insert 0 cpu"), "");
  StartPcscd();
  Context c;
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(0), Present)));
  for (const char *line : {"pin 1111 10", "pin 1234 10", "pin cancel 10"}) ASSERT_EQ(Control(line), "");
  const char *script =
      "from smartcard.System import readers\n"
      "from smartcard.util import toHexString\n"
      "from smartcard.pcsc.PCSCPart10 import getFeatureRequest, hasFeature, getTlvProperties,\\\n"
      "    FEATURE_VERIFY_PIN_DIRECT\n"
      "c = readers()[0].createConnection(); c.connect()\n"
      "features = getFeatureRequest(c)\n"
      "verify = hasFeature(features, FEATURE_VERIFY_PIN_DIRECT)\n"
      "tlv = getTlvProperties(c, features)\n"
      "p = {k[len('PCSCv2_PART10_PROPERTY_'):]: v for k, v in tlv.items()}\n"
      "print(p['bMinPINSize'], p['bMaxPINSize'], p['sFirmwareID'], hex(p['wLcdLayout']))\n"
      "apdu = [0x00, 0x20, 0x00, 0x01, 0x08] + [0xFF] * 8\n"
      "structure = [30, 0, 0x82, 0x08, 0x00, 8, 4, 0x02, 1, 0x09, 0x04, 0, 0, 0, 0, len(apdu), 0, 0, 0] + "
      "apdu\n"
      "for _ in range(3):\n"
      "    print(toHexString(c.control(verify, structure)))\n"
      "data, sw1, sw2 = c.transmit([0x00, 0x20, 0x00, 0x01])\n"
      "print(toHexString([sw1, sw2]))\n";
  int status = -1;
  const std::string out = RunPython("pin.py", script, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "1 14 Vexa VX-300 virtual reader 1.0 0x410\n"
            "63 C2\n"    // 1111: wrong, two tries left
            "90 00\n"    // 1234
            "64 01\n"    // the member pressed cancel
            "90 00\n");  // the card holds the PIN verified
  EXPECT_EQ(pcscd_->Log().find("1234"), std::string::npos) << pcscd_->Log();
}

TEST_F(PcscDriver, SerialReaderSilentAtStartIsAddedAndFoundWhenItAnswers) {
  // A port that is there with nothing answering on it (a reader switched
  // off), until the link is pointed at the virtual reader.
  const int silent = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::grantpt(silent), 0);
  ASSERT_EQ(::unlockpt(silent), 0);
  const fs::path link = dir_ / "link";
  fs::create_symlink(::ptsname(silent), link);
  vexa_test::WriteReaderConf(dir_ / "conf" / "vexa", "Vexa Reader", link.string(), driver_);
  StartPcscd();
  Context c;
  EXPECT_TRUE(Empty(AwaitState(c, ReaderName(0), Empty)));
  ASSERT_EQ(Control("insert 0 cpu"), "");
  fs::remove(link);
  fs::create_symlink(sim_->link(), link);
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(0), Present)));
  ::close(silent);
  Card card(c, ReaderName(0));
  ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
  EXPECT_TRUE(card.Transmit("00 84 00 00 08").ends_with("9000"));
  const std::string log = pcscd_->Log();
  // One line when it is not there, one when it is back, however often pcscd looked.
  const auto count = [&](const char *what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("cannot be opened"), 1u) << log;
  EXPECT_EQ(count("is back"), 1u) << log;
}

TEST_F(PcscDriver, MifareTakenWhileAClientHoldsItAuthenticatedIsReportedGone) {
  ASSERT_EQ(Control("place mifare1k 11223344"), "");
  StartPcscd();
  Context c;
  const std::string field = ReaderName(5);
  ASSERT_TRUE(Present(AwaitState(c, field, Present)));
  Card card(c, field);
  ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
  ASSERT_EQ(card.Transmit("FF 82 00 00 06 FF FF FF FF FF FF"), "9000");
  ASSERT_EQ(card.Transmit("FF 86 00 00 05 01 00 04 60 00"), "9000");
  // pcscd's looks meanwhile leave the sector open for the client.
  const ReaderState before = AwaitState(c, field, Present);
  EXPECT_TRUE(Present(before));
  EXPECT_EQ(card.Transmit("FF B0 00 04 10"), std::string(32, '0') + "9000");
  ASSERT_EQ(Control("take"), "");
  EXPECT_TRUE(Empty(AwaitState(c, field, Empty)));
  EXPECT_TRUE(card.Transmit("FF CA 00 00 00").starts_with("error")) << "the UID of a card that has left";
}

TEST_F(PcscDriver, MemoryCardInTheContactSlotIsShownMute) {
  ASSERT_EQ(Control("insert 0 sle4442"), "");
  StartPcscd();
  Context c;
  const auto mute = [](const ReaderState &s) { return (s.state & SCARD_STATE_MUTE) != 0; };
  EXPECT_TRUE(mute(AwaitState(c, ReaderName(0), mute)));
  Card card(c, ReaderName(0));
  EXPECT_NE(card.rv, SCARD_S_SUCCESS);
  EXPECT_NE(pcscd_->Log().find("memory card"), std::string::npos) << pcscd_->Log();
}

TEST_F(PcscDriver, AttributesAPcscProgramAsksFor) {
  ASSERT_EQ(Control("insert 0 cpu"), "");
  StartPcscd();
  Context c;
  ASSERT_TRUE(Present(AwaitState(c, ReaderName(0), Present)));
  Card card(c, ReaderName(0));
  ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
  const auto get = [&](DWORD tag) {
    std::array<uint8_t, 64> v{};
    DWORD n = v.size();
    const LONG rv = SCardGetAttrib(card.handle, tag, v.data(), &n);
    return rv == SCARD_S_SUCCESS ? ToHex(Bytes(v.begin(), v.begin() + n)) : "error " + std::to_string(rv);
  };
  const std::string serial = "VXSIM-0001";
  EXPECT_EQ(get(SCARD_ATTR_VENDOR_IFD_SERIAL_NO), ToHex(Text(serial) + Bytes{0}));
  EXPECT_EQ(get(SCARD_ATTR_VENDOR_IFD_VERSION), "00000001");  // 1.0
  EXPECT_EQ(get(SCARD_ATTR_MAXINPUT), "E5030000");
  EXPECT_EQ(get(SCARD_ATTR_ICC_PRESENCE), "02");
  EXPECT_EQ(get(SCARD_ATTR_ICC_INTERFACE_STATUS), "01");
  EXPECT_EQ(get(SCARD_ATTR_CHANNEL_ID), "00000100");  // serial
  const uint8_t name[] = "Other";
  // Read-only (pcscd reports the driver's "read only" as a failed transaction), and unknown.
  EXPECT_NE(SCardSetAttrib(card.handle, SCARD_ATTR_VENDOR_NAME, name, sizeof name), SCARD_S_SUCCESS);
  EXPECT_EQ(SCardSetAttrib(card.handle, SCARD_ATTR_CURRENT_CLK, name, 1), SCARD_E_UNSUPPORTED_FEATURE);
}

}  // namespace
