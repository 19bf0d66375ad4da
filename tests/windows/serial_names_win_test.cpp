// Port numbers to COM names on Windows, and why a port did not open as the
// system says it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "link/channel.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace {

TEST(WinSerialNames, PortNumbersNameComPorts) {
  struct Case {
    int32_t port;
    const char *name;
  };
  for (const Case c : {Case{0, "COM1"}, Case{8, "COM9"}, Case{9, "\\\\.\\COM10"}, Case{31, "\\\\.\\COM32"}}) {
    const char *path = vexdrv::serial_port_path(static_cast<uint8_t>(c.port));
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, c.name);
  }
  EXPECT_EQ(vexdrv::serial_port_path(32), nullptr);
  EXPECT_EQ(open_device(32, 9600), RS_BAD_ARGUMENT);
  EXPECT_EQ(open_device(-1, 9600), RS_BAD_ARGUMENT);  // low byte 255
}

TEST(WinSerialNames, BindingReplacesTheName) {
  ASSERT_EQ(vexdrv_bind_serial_port(3, "\\\\.\\CNCA0"), RS_OK);
  EXPECT_STREQ(vexdrv::serial_port_path(3), "\\\\.\\CNCA0");
  ASSERT_EQ(vexdrv_bind_serial_port(3, nullptr), RS_OK);
  EXPECT_STREQ(vexdrv::serial_port_path(3), "COM4");
}

TEST(WinSerialNames, AMissingPortIsNamedWithTheSystemsText) {
  // No COM32 in a fresh prefix: the real CreateFileA says the file is not there.
  EXPECT_EQ(open_device(31, 9600), RS_PORT_OPEN_FAILED);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_NO_READER);
  EXPECT_TRUE(vexdrv_last_errno() == ERROR_FILE_NOT_FOUND || vexdrv_last_errno() == ERROR_PATH_NOT_FOUND)
      << vexdrv_last_errno();
  const std::string text = vexdrv_last_error();
  EXPECT_EQ(text.rfind("\\\\.\\COM32: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("\\\\.\\COM32: ").size()) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

}  // namespace
