// The reader facts other programs share with the library: the supported
// readers' table and the files generated from the same list, the serial
// speeds.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "reader_ids.h"
#include "serial_speed.h"

namespace {

using Ids = std::vector<std::pair<unsigned, unsigned>>;

Ids table_ids() {
  Ids ids;
  for (const vexdrv::UsbId &id : vexdrv::kReaderIds) ids.emplace_back(id.vendor, id.product);
  return ids;
}

std::string read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every match of `pattern` in `text`, its two groups read as hex.
Ids matches(const std::string &text, const std::regex &pattern) {
  Ids ids;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    ids.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16));
  return ids;
}

TEST(FactsReaders, UdevRuleGrantsEveryReaderOfTheTableInItsOrder) {
  const std::string rule = read_file(VEXA_UDEV_RULE);
  const std::regex line(
      "KERNEL==\"hidraw\\*\", ATTRS\\{idVendor\\}==\"([0-9a-f]{4})\", "
      "ATTRS\\{idProduct\\}==\"([0-9a-f]{4})\", "
      "MODE=\"0660\", GROUP=\"[a-z-]+\", TAG\\+=\"uaccess\"\n");
  EXPECT_EQ(matches(rule, line), table_ids());
  EXPECT_EQ(rule.find('@'), std::string::npos) << "a placeholder left in the rule";
}

#ifdef VEXA_INFO_PLIST
// One reader is the same index of the arrays pcscd's hot-plug reads.
TEST(FactsReaders, InfoPlistNamesEveryReaderOfTheTableInItsOrder) {
  const std::string plist = read_file(VEXA_INFO_PLIST);
  auto array_of = [&](const std::string &key) {
    const size_t at = plist.find("<key>" + key + "</key>\n\t<array>");
    EXPECT_NE(at, std::string::npos) << key;
    return plist.substr(at, plist.find("</array>", at) - at);
  };
  auto values = [](const std::string &array) {
    std::vector<unsigned> out;
    const std::regex entry("<string>0x([0-9A-F]{4})</string>");
    for (std::sregex_iterator it(array.begin(), array.end(), entry), end; it != end; ++it)
      out.push_back(std::stoul((*it)[1], nullptr, 16));
    return out;
  };
  const std::vector<unsigned> vendors = values(array_of("ifdVendorID")),
                              products = values(array_of("ifdProductID"));
  ASSERT_EQ(vendors.size(), products.size());
  Ids ids;
  for (size_t i = 0; i < vendors.size(); ++i) ids.emplace_back(vendors[i], products[i]);
  EXPECT_EQ(ids, table_ids());
  const std::string names = array_of("ifdFriendlyName");
  const std::regex name("<string>Vexa Reader</string>");
  EXPECT_EQ(static_cast<size_t>(std::distance(std::sregex_iterator(names.begin(), names.end(), name),
                                              std::sregex_iterator())),
            ids.size());
}
#endif

TEST(FactsReaders, ReaderIdsAreTheTablesOnly) {
  struct Case {
    uint16_t vendor, product;
    bool reader;
  } cases[] = {
      {0x23A4, 0x020C, true},  {0x10C4, 0x82CD, true},  {0x23A4, 0x0218, true},
      {0x23A4, 0x0219, true},  {0x23A4, 0x82CD, false},  // a vendor of one with the product of another
      {0x10C4, 0x020C, false}, {0x046D, 0xC31C, false}, {0x0000, 0x0000, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vexdrv::is_reader_id(c.vendor, c.product), c.reader)
        << std::hex << c.vendor << ':' << c.product;
}

TEST(FactsSerialSpeeds, EveryRateBothWaysAndTheCallersFallback) {
  struct Case {
    uint32_t rate;
    speed_t speed;
  } spoken[] = {{9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const Case &c : spoken) {
    EXPECT_EQ(vexdrv::speed_of_rate(c.rate, B0), c.speed) << c.rate;
    EXPECT_EQ(vexdrv::rate_of_speed(c.speed), c.rate) << c.rate;
  }
  for (uint32_t rate : {0u, 4800u, 9601u, 230400u}) {
    EXPECT_EQ(vexdrv::speed_of_rate(rate, B9600), B9600) << rate;
    EXPECT_EQ(vexdrv::speed_of_rate(rate, B115200), B115200) << rate;
  }
  for (speed_t speed : {B0, B4800, B230400}) EXPECT_EQ(vexdrv::rate_of_speed(speed), 0u) << speed;
}

}  // namespace
