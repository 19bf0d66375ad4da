/*
 * Walks the blocks of a sector range on one card and reports each step through the events object.
 * The card is found once; after that, the Next value returned for a block decides whether the walk
 * goes on to the next block, skips to the next sector or ends. Card errors cost the rest of the
 * sector, while bad input or a stop request ends the test. Everything runs synchronously on the
 * calling thread, and widgets are reached only through the events.
 */
#include "MifareRangeTest.h"

#include <optional>

#include "FieldText.h"
#include "InfoBox.h"
#include "MifareBlocks.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {

using Field = RangeTestEvents::Field;

// How a block ends the work on its sector.
enum class Next { Block, Sector, EndOfTest };

QString sectorBlock(int sector, int block) {
  // Numbers are padded with spaces to two places so that log lines align: 3 becomes a space and 3,
  // 12 stays as it is.
  return QStringLiteral("第%1扇区%2块").arg(sector, 2).arg(block, 2);
}

class Run {
 public:
  Run(const RangeTest &test, RangeTestEvents &events) : t_(test), events_(events) {}

  void all() {
    if (!findCard()) return;
    // With an end below the start the loop is skipped, and only the find and the closing message
    // are logged.
    for (int s = t_.startSector; s <= t_.endSector; ++s) {
      for (int i = 0; i < blocksInSector(s); ++i) {
        const Next next = block(s, i);
        if (next == Next::EndOfTest) return;
        if (next == Next::Sector) break;
      }
    }
    events_.log(QStringLiteral("测试结束!请移开卡片!\r\n"));
  }

 private:
  bool findCard() {
    uint8_t serial[101] = {};
    const int16_t st = rf_card(t_.handle, 0, serial);
    if (st != 0) {
      events_.cardNotFound(QStringLiteral("寻卡片失败，错误号：%1.请重新放置卡片!\r\n").arg(errorNumber(st)));
      return false;
    }
    events_.log(QStringLiteral("寻卡片成功,序列号：%1!\r\n").arg(hexText(serial, 4)));
    return true;
  }

  Next block(int s, int i) {
    // Polled only here, ahead of a block, so a stop never falls between a block's write and the
    // read that follows it.
    if (t_.stop->load()) {
      events_.log(QStringLiteral("测试已停止!\r\n"));
      events_.log(QStringLiteral("测试结束!请移开卡片!\r\n"));
      return Next::EndOfTest;
    }
    events_.reached(s, i);
    const uint8_t number = blockNumber(s, i);
    const auto key = keyBytes();
    // The key is parsed only after the card is found, so a bad key shows at the first block and
    // ends the test without the closing message.
    if (!key) return Next::EndOfTest;
    const int16_t auth = rf_authentication_key(t_.handle, t_.keymode, number,
                                               reinterpret_cast<const uint8_t *>(key->constData()));
    if (auth != 0) {
      events_.log(QStringLiteral("%1--认证失败，错误号：%2.\r\n").arg(sectorBlock(s, i), errorNumber(auth)));
      return Next::Sector;
    }
    // The manufacturer block and the sector trailers are only read.
    if (t_.write && !(s == 0 && i == 0) && i != blocksInSector(s) - 1) {
      // Writing comes first so that the read below shows what the card now holds. A failed write
      // returns here and skips that read.
      const Next written = write(s, i, number);
      if (written != Next::Block) return written;
    }
    return read(s, i, number);
  }

  std::optional<QByteArray> keyBytes() {
    if (t_.keyText.trimmed().isEmpty()) {
      events_.inputError(QStringLiteral("认证的密码不能为空!\r\n"), Field::Key, false);
      return std::nullopt;
    }
    auto key = hexBytes(withoutWhiteSpace(t_.keyText), 6);
    if (!key) {
      events_.inputError(QStringLiteral("认证的密码含非法字符!\r\n"), Field::Key, true);
    }
    return key;
  }

  // All but the last four characters of the data field, white space left
  // out, then the block's own sector and offset as four digits.
  std::optional<QByteArray> blockData(int s, int i) {
    const QString text = t_.dataText.trimmed();
    if (text.isEmpty()) {
      events_.inputError(QStringLiteral("写入的数据不能为空!\r\n"), Field::Data, false);
      return std::nullopt;
    }
    // The cut of four is made on the text as typed, before white space goes. Sixteen pairs with
    // single spaces are 47 characters; cutting leaves 43, which hold 29 digits, and left(28) trims
    // the odd one.
    const QString head = withoutWhiteSpace(text.left(text.size() - 4)).left(28);
    if (head.size() < 28) {
      events_.inputError(QStringLiteral("写入的数据不足32位!\r\n"), Field::Data, true);
      return std::nullopt;
    }
    // The decimal digits are then read as hex: sector 12, block 2 adds 1202, stored as the bytes
    // 0x12 and 0x02.
    const QString digits =
        head + QStringLiteral("%1%2").arg(s, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'));
    auto data = hexBytes(digits, 16);
    if (!data) events_.inputError(QStringLiteral("写入的数据含非法字符!\r\n"), Field::Data, true);
    return data;
  }

  Next write(int s, int i, uint8_t number) {
    const auto data = blockData(s, i);
    if (!data) return Next::EndOfTest;
    const int16_t st = rf_write(t_.handle, number, reinterpret_cast<const uint8_t *>(data->constData()));
    if (st != 0) {
      events_.log(QStringLiteral("%1--写数据失败，错误号：%2.\r\n").arg(sectorBlock(s, i), errorNumber(st)));
      return Next::Sector;
    }
    events_.log(QStringLiteral("%1--写数据成功!\r\n").arg(sectorBlock(s, i)));
    return Next::Block;
  }

  Next read(int s, int i, uint8_t number) {
    uint8_t data[16] = {};
    const int16_t st = rf_read(t_.handle, number, data);
    if (st != 0) {
      // Only a failure touches the read field; data read successfully goes to the log alone.
      events_.readFailed();
      events_.log(QStringLiteral("%1--读数据失败，错误号：%2.\r\n").arg(sectorBlock(s, i), errorNumber(st)));
      return Next::Sector;
    }
    events_.log(QStringLiteral("%1--读出的数据为：%2\r\n").arg(sectorBlock(s, i), hexText(data, 16)));
    return Next::Block;
  }

  // References, not copies: both objects must outlive the Run, which lasts for one call of
  // runRangeTest.
  const RangeTest &t_;
  RangeTestEvents &events_;
};

}  // namespace

void runRangeTest(const RangeTest &test, RangeTestEvents &events) {
  Run(test, events).all();
}

}  // namespace vexa::demo
