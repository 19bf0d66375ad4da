#include "hidraw_node.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "service_test_util.h"

namespace fs = std::filesystem;

namespace vexa_test {

namespace {

std::string NodeOf(const std::string &uniq) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/sys/class/hidraw", ec)) {
    if (ReadFile(e.path() / "device" / "uevent").find("HID_UNIQ=" + uniq + "\n") == std::string::npos)
      continue;
    const fs::path node = fs::path("/dev") / e.path().filename();
    if (fs::exists(node)) return node.string();
  }
  return {};
}

// Woken by inotify on /dev; sysfs is looked at again at least every 100 ms,
// as the node may come before the watch is set.
std::string AwaitNode(const std::string &uniq, int ms, bool present) {
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in >= 0) inotify_add_watch(in, "/dev", IN_CREATE | IN_ATTRIB | IN_DELETE);
  std::string node;
  for (int waited = 0; (node = NodeOf(uniq)).empty() == present && waited < ms; waited += 100) {
    pollfd p{in, POLLIN, 0};
    if (in >= 0 && poll(&p, 1, 100) > 0) {
      char buf[4096];
      while (::read(in, buf, sizeof buf) > 0) {
      }
    }
  }
  if (in >= 0) ::close(in);
  return node;
}

}  // namespace

std::string AwaitHidrawNode(const std::string &uniq, int ms) {
  return AwaitNode(uniq, ms, true);
}

bool AwaitHidrawNodeGone(const std::string &uniq, int ms) {
  return AwaitNode(uniq, ms, false).empty();
}

}  // namespace vexa_test
