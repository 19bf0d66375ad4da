/*
 * Supplies the names and the hex text of the ready-made commands. The position of a name in the
 * list is the item number that cosCommand switches on, so both must be changed together.
 */
#include "CosCommands.h"

namespace vexa::demo {

namespace {
const QString kDefaultKey = QStringLiteral("ffffffffffffffff");  // the card's key as delivered
// Sixteen bytes, repeated to fill the long write commands.
const QString kRun = QStringLiteral("00112233445566778899aabbccddeeff");
}  // namespace

QStringList cosCommandItems(CosCard card) {
  return {QStringLiteral("取随机数08"),
          QStringLiteral("选择MF"),
          QStringLiteral("选择MF返回6117"),
          QStringLiteral("删除MF"),
          QStringLiteral("建立MF"),
          QStringLiteral("建立EF01"),
          QStringLiteral("建立EF02"),
          QStringLiteral("结束建立MF"),
          QStringLiteral("向EF01写74个字节"),
          QStringLiteral("向EF01写f2个字节"),
          card == CosCard::Contact ? QStringLiteral("向EF01写ff个字节") : QStringLiteral("向EF01写f7个字节"),
          QStringLiteral("从EF01读76个字节"),
          QStringLiteral("从EF01读ff个字节")};
}

QString cosCommand(CosCard card, int item) {
  const bool contact = card == CosCard::Contact;
  switch (item) {
    case 0:
      return QStringLiteral("0084000008");
    case 1:
      return QStringLiteral("00a40000023f00");
    case 2:
      return QStringLiteral("00c0000017");
    case 3:
      // With a length byte of 08 the contact command carries the 8-byte key; the contactless one
      // has length 00 and no key.
      return contact ? QStringLiteral("800e000008") + kDefaultKey : QStringLiteral("800e000000");
    case 4:
      // The length 18 hex is 24 bytes: 8 of key, 2 for 0f01 and 14 for the last part.
      return QStringLiteral("80E0000018") + kDefaultKey + QStringLiteral("0f01") +
             QStringLiteral("315041592e5359532e4444463031");
    case 5:
      return contact ? QStringLiteral("80e00200070001000f0f00ff")
                     : QStringLiteral("80e0000107280c00f0f0ffff");
    case 6:
      return contact ? QStringLiteral("80e00200070002000f0f00ff")
                     : QStringLiteral("80e0000207280c00f0f0ffff");
    case 7:
      return QStringLiteral("80E00001023F00");
    case 8:
      return QStringLiteral("00d6810074") + kRun.repeated(7) + QStringLiteral("00112233");
    // 74 hex is 116 bytes: 7 runs of 16 and 4 more.
    case 9:
      // f2 hex is 242 bytes: 15 runs of 16 and 2 more.
      return QStringLiteral("00d68100f2") + kRun.repeated(15) + QStringLiteral("1122");
    case 10:
      // Both lengths include the leading 000a: 2 + 253 makes 255 (ff), and 2 + 238 + 7 makes 247
      // (f7).
      return contact ? QStringLiteral("00d68100ff000a") + QStringLiteral("ff").repeated(253)
                     : QStringLiteral("00d68100f7000a") + QStringLiteral("ff").repeated(238) +
                           QStringLiteral("11223344556677");
    case 11:
      return QStringLiteral("00B0810076");
    default:
      return QStringLiteral("00B08100ff");
  }
}

}  // namespace vexa::demo
