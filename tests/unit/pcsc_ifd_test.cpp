// The PC/SC driver's entry points called as pcscd calls them, in process,
// against the virtual reader on the USB seam and a fake clock: the PIN pad
// through the feature requests, presence while a client holds a card,
// memory cards, attributes and capabilities, the reader going away and the
// driver's log lines. Needs no pcscd, so it runs in the sanitizer builds.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "hex_bytes.h"
#include "link/link_state.h"
#include "pcsc/driver_log.h"
#include "pcsc/pin_structure.h"
#include "sim/cards/mifare_classic.h"
#include "sim/contact_card.h"
#include "sim/rf_card.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

namespace {

using vexa_test::Hex;
using vexa_test::ToHex;
using Bytes = std::vector<uint8_t>;

constexpr int kField = 5;

std::vector<std::string> g_lines;

struct Ifd : ::testing::Test {
  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  std::unique_ptr<vexsim::UsbEndpoint> usb;

  void SetUp() override {
    g_lines.clear();
    vexa_pcsc::set_log_sink([](vexa_pcsc::LogLevel, const char *text) { g_lines.emplace_back(text); });
    vexdrv::reset_link_state();
    usb = std::make_unique<vexsim::UsbEndpoint>(reader);
    for (int slot = 0; slot < 6; ++slot)
      ASSERT_EQ(IFDHCreateChannelByName(slot, device), IFD_SUCCESS) << slot;
  }
  void TearDown() override {
    for (int slot = 0; slot < 6; ++slot) IFDHCloseChannel(slot);
    vexa_pcsc::set_log_sink(nullptr);
  }

  // The ATR after a power-up, or "error N".
  std::string PowerUp(int slot) {
    UCHAR atr[MAX_ATR_SIZE];
    DWORD n = sizeof atr;
    const RESPONSECODE r = IFDHPowerICC(slot, IFD_POWER_UP, atr, &n);
    return r == IFD_SUCCESS ? ToHex(Bytes(atr, atr + n)) : "error " + std::to_string(r);
  }
  std::string Transmit(int slot, std::string_view apdu) {
    const Bytes c = Hex(apdu);
    std::array<UCHAR, 1024> out{};
    DWORD n = out.size();
    SCARD_IO_HEADER h{};
    const RESPONSECODE r = IFDHTransmitToICC(slot, h, const_cast<UCHAR *>(c.data()),
                                             static_cast<DWORD>(c.size()), out.data(), &n, nullptr);
    return r == IFD_SUCCESS ? ToHex(Bytes(out.begin(), out.begin() + n)) : "error " + std::to_string(r);
  }
  RESPONSECODE Control(int slot, DWORD code, const Bytes &in, Bytes &out) {
    out.assign(300, 0);
    DWORD n = 0;
    const RESPONSECODE r =
        IFDHControl(slot, code, const_cast<UCHAR *>(in.data()), static_cast<DWORD>(in.size()), out.data(),
                    static_cast<DWORD>(out.size()), &n);
    out.resize(n);
    return r;
  }
  // The control code of a feature from the feature list, 0 if not offered.
  DWORD FeatureCode(int slot, uint8_t feature) {
    Bytes list;
    EXPECT_EQ(Control(slot, CM_IOCTL_GET_FEATURE_REQUEST, {}, list), IFD_SUCCESS);
    for (size_t at = 0; at + 6 <= list.size(); at += 6)
      if (list[at] == feature && list[at + 1] == 4)
        return static_cast<DWORD>(list[at + 2]) << 24 | list[at + 3] << 16 | list[at + 4] << 8 | list[at + 5];
    return 0;
  }
  std::string Pin(int slot, uint8_t feature, const Bytes &structure) {
    Bytes out;
    const RESPONSECODE r = Control(slot, FeatureCode(slot, feature), structure, out);
    return r == IFD_SUCCESS ? ToHex(out) : "error " + std::to_string(r);
  }
  void Insert(int slot, const char *kind) { reader.insert_contact(slot, vexsim::make_contact_card(kind)); }
  void Place(const char *kind, vexsim::Uid uid = {1, 2, 3, 4}) {
    reader.place_rf(vexsim::make_rf_card(kind, uid));
  }
  void Member(vexsim::MemberAction::Kind kind, std::string pin = "") {
    reader.pinpad().queue({kind, std::move(pin), 500});
  }

  char device[32] = "usb:23a4/020c:libudev:0";
};

// A verify structure: 30 s, ASCII left-justified at byte 0 of the data, an
// 8-byte block, no length field, 4-8 digits, one message; the card's
// VERIFY with its PIN field of FF.
Bytes VerifyStructure(uint8_t format = 0x82, uint8_t block = 0x08, uint8_t length_format = 0x00,
                      const char *apdu = "00 20 00 01 08 FF FF FF FF FF FF FF FF") {
  const Bytes a = Hex(apdu);
  Bytes s = {30, 0, format, block, length_format, 8, 4, 0x02, 1, 0x09, 0x04, 0, 0, 0, 0};
  const auto n = static_cast<uint32_t>(a.size());
  s.insert(s.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0});
  s.insert(s.end(), a.begin(), a.end());
  return s;
}

Bytes ModifyStructure(uint8_t confirm, const char *apdu) {
  const Bytes a = Hex(apdu);
  Bytes s = {30, 0, 0x82, 0x08, 0x00, 0, 8, 8, 4, confirm, 0x02, 3, 0x09, 0x04, 0, 1, 2, 0, 0, 0};
  const auto n = static_cast<uint32_t>(a.size());
  s.insert(s.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0});
  s.insert(s.end(), a.begin(), a.end());
  return s;
}

TEST_F(Ifd, FeatureListOffersThePinPadWhereACardTakesApdus) {
  for (int slot : {0, kField}) {
    EXPECT_NE(FeatureCode(slot, FEATURE_VERIFY_PIN_DIRECT), 0u) << slot;
    EXPECT_NE(FeatureCode(slot, FEATURE_MODIFY_PIN_DIRECT), 0u) << slot;
    EXPECT_NE(FeatureCode(slot, FEATURE_IFD_PIN_PROPERTIES), 0u) << slot;
    EXPECT_NE(FeatureCode(slot, FEATURE_GET_TLV_PROPERTIES), 0u) << slot;
  }
  // A SAM has no member in front of it.
  EXPECT_EQ(FeatureCode(2, FEATURE_VERIFY_PIN_DIRECT), 0u);
  EXPECT_NE(FeatureCode(2, FEATURE_GET_TLV_PROPERTIES), 0u);
  Bytes out;
  EXPECT_EQ(Control(0, SCARD_CTL_CODE(1), {}, out), IFD_ERROR_NOT_SUPPORTED);

  ASSERT_EQ(Control(0, FeatureCode(0, FEATURE_IFD_PIN_PROPERTIES), {}, out), IFD_SUCCESS);
  EXPECT_EQ(ToHex(out), "10040200");  // 4 lines of 16, the enter key ends an entry, one time-out
  ASSERT_EQ(Control(0, FeatureCode(0, FEATURE_GET_TLV_PROPERTIES), {}, out), IFD_SUCCESS);
  const std::string version = "Vexa VX-300 virtual reader 1.0";
  EXPECT_EQ(ToHex(out),
            "01021004"
            "020102"
            "030100"
            "04021000"
            "05020400"
            "060101"
            "07010E"
            "081E" +
                ToHex(Bytes(version.begin(), version.end())) +
                "090100"
                "0A0400000000"
                "0B02A423"
                "0C020C02");
}

TEST_F(Ifd, VerifyPinEnteredOnThePadReachesTheCard) {
  Insert(0, "cpu");
  ASSERT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
  ASSERT_EQ(PowerUp(0).substr(0, 4), "3B69");
  struct Case {
    vexsim::MemberAction::Kind kind;
    const char *typed, *answer;
  };
  using K = vexsim::MemberAction::Kind;
  const Case cases[] = {
      {K::type_pin, "1111", "63C2"},  // the card counts the wrong PIN
      {K::type_pin, "1234", "9000"},  // and takes the right one, placed as ASCII with FF after it
      {K::cancel, "", "6401"},        // the member pressed cancel: nothing sent
      {K::let_time_out, "", "6400"},  // nobody typed
      {K::type_pin, "123", "6403"},   // fewer digits than the request allows
      {K::type_pin, "0000", "63C2"}, {K::type_pin, "0000", "63C1"}, {K::type_pin, "0000", "6983"},  // blocked
      {K::type_pin, "1234", "6983"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    Member(c.kind, c.typed);
    EXPECT_EQ(Pin(0, FEATURE_VERIFY_PIN_DIRECT, VerifyStructure()), c.answer);
  }
  // The digits went nowhere but to the card: no log line holds them.
  for (const std::string &line : g_lines) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
  // The prompt asked for was shown; the display is clear again after the entry.
  EXPECT_EQ(reader.pinpad().queued(), 0u);
}

TEST_F(Ifd, PinFormatsAsTheStructureSays) {
  // The command as it leaves for the card, for each way of writing a PIN.
  struct Case {
    uint8_t format, block, length_format;
    const char *pin, *apdu, *placed;
  };
  const Case cases[] = {
      // ASCII, left, bytes, 8-byte block
      {0x82, 0x08, 0x00, "1234", "00200001 08 FFFFFFFFFFFFFFFF", "002000010831323334FFFFFFFF"},
      // ASCII right-justified
      {0x86, 0x08, 0x00, "1234", "00200001 08 FFFFFFFFFFFFFFFF", "0020000108FFFFFFFF31323334"},
      // BCD, left, PIN at byte 1, length (8 bits) at byte 0: ISO 9564 format 1-like
      {0x89, 0x87, 0x10, "12345", "00200001 08 00FFFFFFFFFFFFFF", "00200001 08 05 12345F FFFFFFFF"},
      // format 2: control nibble 2, length nibble at bit 4, PIN from bit 8 (bits as units)
      {0x41, 0x47, 0x04, "1234", "00200001 08 20FFFFFFFFFFFFFF", "00200001 08 24 1234 FFFFFFFFFF"},
      // binary, each digit one byte, no block size
      {0x80, 0x00, 0x00, "907", "00200001 04 00000000", "002000010409000700"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.placed);
    const Bytes s = VerifyStructure(c.format, c.block, c.length_format, c.apdu);
    const auto request = vexa_pcsc::parse_verify_structure(s);
    ASSERT_TRUE(request);
    Bytes apdu = request->apdu;
    ASSERT_TRUE(vexa_pcsc::place_pin(request->format, c.pin, 0, apdu));
    EXPECT_EQ(ToHex(apdu), ToHex(Hex(c.placed)));
  }
  // Digits that do not fit the block, or reach past the command, place nothing.
  const auto request = vexa_pcsc::parse_verify_structure(VerifyStructure(0x82, 0x04));
  ASSERT_TRUE(request);
  Bytes apdu = request->apdu;
  EXPECT_FALSE(vexa_pcsc::place_pin(request->format, "12345", 0, apdu));
  EXPECT_EQ(ToHex(apdu), ToHex(request->apdu));
}

TEST_F(Ifd, StructuresThatContradictThemselvesAreRefused) {
  Insert(0, "cpu");
  ASSERT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
  ASSERT_EQ(PowerUp(0).substr(0, 4), "3B69");
  Bytes wrong_length = VerifyStructure();
  wrong_length[15] = 20;  // ulDataLength says more than follows
  Bytes wrong_lc = VerifyStructure(0x82, 0x08, 0x00, "00 20 00 01 09 FF FF FF FF FF FF FF FF");
  Bytes min_over_max = VerifyStructure();
  min_over_max[6] = 9;
  const Bytes cases[] = {wrong_length, wrong_lc, min_over_max, VerifyStructure(0x83), Bytes(10, 0), {}};
  for (const Bytes &s : cases) {
    SCOPED_TRACE(ToHex(s));
    EXPECT_EQ(Pin(0, FEATURE_VERIFY_PIN_DIRECT, s), "6B80");
  }
  EXPECT_EQ(reader.pinpad().last_entry, "");  // the pad was never asked
}

TEST_F(Ifd, ModifyPinAsksForTheOldPinAndTheNewOneTwice) {
  Place("cpu-rf");
  ASSERT_EQ(IFDHICCPresence(kField), IFD_ICC_PRESENT);
  ASSERT_EQ(PowerUp(kField), "3B8180018080");
  const char *change = "00 24 00 01 10 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF";
  using K = vexsim::MemberAction::Kind;
  // Confirmation asked for, the two new PINs differ: nothing sent.
  Member(K::type_pin, "1234");
  Member(K::type_pin, "5678");
  Member(K::type_pin, "5679");
  EXPECT_EQ(Pin(kField, FEATURE_MODIFY_PIN_DIRECT, ModifyStructure(0x03, change)), "6402");
  Member(K::type_pin, "1234");
  Member(K::type_pin, "5678");
  Member(K::type_pin, "5678");
  EXPECT_EQ(Pin(kField, FEATURE_MODIFY_PIN_DIRECT, ModifyStructure(0x03, change)), "9000");
  Member(K::type_pin, "5678");
  EXPECT_EQ(Pin(kField, FEATURE_VERIFY_PIN_DIRECT, VerifyStructure()), "9000");
  EXPECT_EQ(reader.pinpad().queued(), 0u);
}

TEST_F(Ifd, MifareRemovalSeenWhileAuthenticatedAndTheAuthenticationKept) {
  Place("mifare1k", {0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(IFDHICCPresence(kField), IFD_ICC_PRESENT);
  ASSERT_EQ(PowerUp(kField).substr(0, 4), "3B8F");
  ASSERT_EQ(Transmit(kField, "FF 82 00 00 06 FF FF FF FF FF FF"), "9000");
  ASSERT_EQ(Transmit(kField, "FF 86 00 00 05 01 00 04 60 00"), "9000");
  // pcscd looks again and again meanwhile: the sector stays open.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(IFDHICCPresence(kField), IFD_ICC_PRESENT);
  EXPECT_EQ(Transmit(kField, "FF B0 00 04 10"), std::string(32, '0') + "9000");
  EXPECT_EQ(Transmit(kField, "FF CA 00 00 00"), "112233449000");
  reader.remove_rf();
  EXPECT_EQ(IFDHICCPresence(kField), IFD_ICC_NOT_PRESENT);  // at the next look
  EXPECT_EQ(Transmit(kField, "FF CA 00 00 00"), "error " + std::to_string(IFD_ICC_NOT_PRESENT));
  // Taken while authenticated, answered from the driver's copy no more.
  Place("mifare1k", {0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(IFDHICCPresence(kField), IFD_ICC_PRESENT);
  ASSERT_EQ(PowerUp(kField).substr(0, 4), "3B8F");
  ASSERT_EQ(Transmit(kField, "FF 86 00 00 05 01 00 04 60 00"), "9000");
  reader.remove_rf();
  EXPECT_EQ(Transmit(kField, "FF CA 00 00 00"), "error " + std::to_string(IFD_ICC_NOT_PRESENT));
  // Another card in its place is another card.
  Place("mifare1k", {0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(IFDHICCPresence(kField), IFD_ICC_PRESENT);
  ASSERT_EQ(PowerUp(kField).substr(0, 4), "3B8F");
  ASSERT_EQ(Transmit(kField, "FF 86 00 00 05 01 00 04 60 00"), "9000");
  Place("mifare1k", {0x55, 0x66, 0x77, 0x88});
  EXPECT_EQ(IFDHICCPresence(kField), IFD_ICC_NOT_PRESENT);
}

TEST_F(Ifd, MemoryCardsInTheContactSlotAreMute) {
  for (const char *kind : {"sle4442", "sle4428", "at88sc102"}) {
    SCOPED_TRACE(kind);
    Insert(0, kind);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(0), "error " + std::to_string(IFD_ERROR_POWER_ACTION));
    reader.remove_contact(0);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
  }
  Insert(0, "cpu");
  EXPECT_EQ(PowerUp(0).substr(0, 4), "3B69");
}

TEST_F(Ifd, SamSeenAtTheFirstLookAfterItIsPutIn) {
  EXPECT_EQ(IFDHICCPresence(3), IFD_ICC_NOT_PRESENT);
  Insert(3, "sam");
  EXPECT_EQ(IFDHICCPresence(3), IFD_ICC_PRESENT);
  reader.remove_contact(3);
  EXPECT_EQ(IFDHICCPresence(3), IFD_ICC_NOT_PRESENT);
}

TEST_F(Ifd, AttributesAndCapabilities) {
  Insert(0, "cpu");
  ASSERT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
  const auto get = [](int slot, DWORD tag) {
    UCHAR v[64] = {};
    DWORD n = sizeof v;
    const RESPONSECODE r = IFDHGetCapabilities(slot, tag, &n, v);
    return r == IFD_SUCCESS ? ToHex(Bytes(v, v + n)) : "error " + std::to_string(r);
  };
  const std::string serial = "VXSIM-0001";
  struct Case {
    int slot;
    DWORD tag;
    std::string value;
  };
  const Case before[] = {
      {0, SCARD_ATTR_VENDOR_IFD_VERSION, "00000001"},  // 1.0 as 0xMMmmbbbb, little-endian
      {0, SCARD_ATTR_VENDOR_IFD_SERIAL_NO, ToHex(Bytes(serial.c_str(), serial.c_str() + serial.size() + 1))},
      {0, SCARD_ATTR_MAXINPUT, "E5030000"},       // 997
      {kField, SCARD_ATTR_MAXINPUT, "29010000"},  // 297
      {0, SCARD_ATTR_ICC_PRESENCE, "02"},
      {0, SCARD_ATTR_ICC_INTERFACE_STATUS, "00"},
      {1, SCARD_ATTR_ICC_PRESENCE, "00"},
      {0, SCARD_ATTR_CHANNEL_ID, "00002000"},  // USB
      {0, SCARD_ATTR_ATR_STRING, ""},
      {0, SCARD_ATTR_CURRENT_CLK, "error " + std::to_string(IFD_ERROR_TAG)},
  };
  for (const Case &c : before) EXPECT_EQ(get(c.slot, c.tag), c.value) << std::hex << c.tag;
  ASSERT_EQ(PowerUp(0).substr(0, 4), "3B69");
  EXPECT_EQ(get(0, SCARD_ATTR_ICC_INTERFACE_STATUS), "01");
  EXPECT_EQ(get(0, SCARD_ATTR_ATR_STRING).substr(0, 4), "3B69");

  UCHAR value = 1;
  EXPECT_EQ(IFDHSetCapabilities(0, SCARD_ATTR_VENDOR_NAME, 1, &value), IFD_ERROR_VALUE_READ_ONLY);
  EXPECT_EQ(IFDHSetCapabilities(0, SCARD_ATTR_CURRENT_CLK, 1, &value), IFD_ERROR_TAG);
  // Told the device is gone: the power-off of closing is not sent to it.
  const size_t reports = usb->reports_set;
  EXPECT_EQ(IFDHSetCapabilities(0, TAG_IFD_DEVICE_REMOVED, 0, nullptr), IFD_SUCCESS);
  for (int slot = 0; slot < 6; ++slot) IFDHCloseChannel(slot);
  EXPECT_EQ(usb->reports_set, reports);
  for (int slot = 0; slot < 6; ++slot) ASSERT_EQ(IFDHCreateChannelByName(slot, device), IFD_SUCCESS);
}

TEST_F(Ifd, AReaderGoneIsSaidOnceAndItsReturnOnce) {
  Insert(0, "cpu");
  ASSERT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
  g_lines.clear();
  usb->set_present(false);
  for (int i = 0; i < 20; ++i)
    for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(IFDHICCPresence(slot), IFD_NO_SUCH_DEVICE);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("stopped answering"), std::string::npos) << g_lines[0];
  usb->set_present(true);
  EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_NE(g_lines[1].find("is back"), std::string::npos) << g_lines[1];
}

}  // namespace
