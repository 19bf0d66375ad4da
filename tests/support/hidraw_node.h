// The hidraw node the kernel made for a HID device, found by the device's
// unique name (HID_UNIQ), as a uhid device created by a test has one.
#pragma once
#include <string>

namespace vexa_test {

// "/dev/hidrawN" once the node exists; "" if none within `ms`.
std::string AwaitHidrawNode(const std::string &uniq, int ms);
// True once the kernel has removed the device's node (false after `ms`).
bool AwaitHidrawNodeGone(const std::string &uniq, int ms);

}  // namespace vexa_test
