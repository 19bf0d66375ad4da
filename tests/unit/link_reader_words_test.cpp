// The reader's status words and the class of every status: the one table the
// virtual reader, the PC/SC driver and vexctl share.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vexdrv_linux.h"
#include "vexdrv_reader_words.h"

namespace {

namespace rw = vexdrv::reader_words;
using vexdrv::StatusClass;

TEST(LinkReaderWords, EachWordIsDistinctNamedAndReportedAsAReaderStatus) {
  std::set<uint16_t> words;
  std::set<std::string_view> names;
  for (const rw::Entry &e : rw::kTable) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_TRUE(words.insert(e.word).second);
    EXPECT_TRUE(names.insert(e.name).second);
    EXPECT_FALSE(e.meaning.empty());
    ASSERT_GT(e.word, 0);
    ASSERT_LT(e.word, 0x8000);
    const int16_t status = rw::as_status(e.word);
    EXPECT_LT(status, 0);
    // The library tells its own codes from the reader's by the same rule.
    EXPECT_STREQ(vexdrv_status_name(status), "READER_STATUS");
    EXPECT_FALSE(vexdrv::is_library_status(status));
  }
}

TEST(LinkReaderWords, EveryStatusFallsInOneClass) {
  struct Case {
    int16_t status;
    StatusClass klass;
  };
  const Case cases[] = {
      {RS_OK, StatusClass::kOk},
      {rw::as_status(rw::kNoCard), StatusClass::kNoCard},
      {rw::as_status(rw::kAuthFailed), StatusClass::kRefused},
      {rw::as_status(rw::kPinCancelled), StatusClass::kRefused},
      {rw::as_status(0x6A82), StatusClass::kRefused},  // a word the table does not name
      {RS_USB_TIMEOUT, StatusClass::kLink},
      {RS_USB_BAD_HANDLE, StatusClass::kLink},
      {RS_SERIAL_WRITE_FAILED, StatusClass::kLink},
      {RS_SERIAL_READ_FAILED, StatusClass::kLink},
      {RS_BAD_HANDLE, StatusClass::kLink},
      {RS_NO_START_BYTE, StatusClass::kLink},
      {RS_NO_END_BYTE, StatusClass::kLink},
      {RS_BAD_CHECKSUM, StatusClass::kLink},
      {RS_FRAME_TOO_LONG, StatusClass::kLink},
      {RS_PORT_IN_USE, StatusClass::kNoReader},
      {RS_PORT_OPEN_FAILED, StatusClass::kNoReader},
      {RS_PORT_STATE_FAILED, StatusClass::kNoReader},
      {RS_PORT_SETUP_FAILED, StatusClass::kNoReader},
      {RS_FAILED, StatusClass::kLibrary},
      {RS_BAD_ARGUMENT, StatusClass::kLibrary},
      {RS_VALUE_OVERFLOW, StatusClass::kLibrary},
      {RS_CARD_NOT_OPENED, StatusClass::kLibrary},
      {RS_PIN_LENGTH_NOT_SET, StatusClass::kLibrary},
      {RS_PIN_TIMEOUT_NOT_SET, StatusClass::kLibrary},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(vexdrv::status_class(c.status), c.klass);
    EXPECT_EQ(vexdrv::is_link_failure(c.status), c.klass == StatusClass::kLink);
  }
}

}  // namespace
