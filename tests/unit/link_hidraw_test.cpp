// The hidraw backend on a fake sysfs tree and device folder: discovery order,
// IDs read from uevent before any node is opened, unsuitable nodes skipped,
// nodes refused by permissions or locked by another opener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "link/channel.h"
#include "link/link_state.h"
#include "platform/hidraw_backend.h"
#include "service_test_util.h"
#include "unprivileged_user.h"
#include "vexdrv_linux.h"

namespace fs = std::filesystem;
using vexdrv::IdsBeforeOpen;

namespace {

// Only HID_ID varies. MODALIAS keeps one fixed pair of IDs, so a parser that took them from that
// line would give the wrong answer for other devices.
std::string uevent_of(const char *hid_id) {
  return std::string("DRIVER=hid-generic\n") + "HID_ID=" + hid_id + "\nHID_NAME=Some Device\n" +
         "HID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v000023A4p0000020C\n";
}

// class/hidrawN/device/uevent as sysfs lays it out, and dev/hidrawN as plain
// files standing in for the nodes.
class FakeTree {
 public:
  FakeTree() {
    fs::create_directories(class_dir());
    fs::create_directories(dev_dir());
  }
  fs::path class_dir() const { return dir_.path() / "class"; }
  fs::path dev_dir() const { return dir_.path() / "dev"; }
  fs::path node(unsigned n) const { return dev_dir() / ("hidraw" + std::to_string(n)); }
  const fs::path &root() const { return dir_.path(); }

  // uevent nullopt: the class entry has no uevent file.
  void add(unsigned n, std::optional<std::string> uevent, bool dev_node = true) {
    const fs::path entry = class_dir() / ("hidraw" + std::to_string(n)) / "device";
    fs::create_directories(entry);
    if (uevent) vexa_test::WriteFile(entry / "uevent", *uevent);
    // An empty plain file can be opened and locked but fails hidraw ioctls.
    if (dev_node) vexa_test::WriteFile(node(n), "");
  }
  vexdrv::HidrawBackend backend() const {
    return vexdrv::HidrawBackend(class_dir().string(), dev_dir().string());
  }

 private:
  vexa_test::TempDir dir_;
};

// Names of the files in a folder opened since the watch began.
class OpenWatch {
 public:
  // Non-blocking, so that read fails once the queue is empty and the loop in opened() ends instead
  // of waiting.
  explicit OpenWatch(const fs::path &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  // Drains the queue, so a later call reports only opens made since this one. Repeated opens of a
  // file merge into one name.
  std::set<std::string> opened() {
    std::set<std::string> names;
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0)
      for (char *p = buf; p < buf + n;) {
        auto *e = reinterpret_cast<inotify_event *>(p);
        // len is 0 for an event on the watched folder itself, which carries no name.
        if (e->len) names.insert(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    return names;
  }

 private:
  int fd_;
};

// Tries the lock through a descriptor of its own. flock conflicts between separate opens even
// within one process, so this notices a lock held by the backend. The open also counts as an event
// for an OpenWatch on the folder.
bool lockable(const fs::path &node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

// Added as 10, 2, 1 and expected as 1, 2, 10: neither creation order nor text order, which would
// put 10 before 2, gives this result.
TEST(HidrawBackend, EnumeratesNodesInNumberOrderAndReadsIdsWithoutOpeningThem) {
  FakeTree tree;
  tree.add(10, uevent_of("0003:000023A4:0000020C"));
  tree.add(2, uevent_of("0003:0000046D:0000C31C"));
  tree.add(1, uevent_of("0003:000010C4:000082CD"));
  // Names other than the prefix followed by digits alone must not take up an index.
  for (const char *junk : {"hidraw", "hidraw3x", "hidraw-4", "card0"})
    fs::create_directories(tree.class_dir() / junk);
  // Starts after the tree is built, since writing the node files opens them too, and before the
  // backend exists.
  OpenWatch watch(tree.dev_dir());
  vexdrv::HidrawBackend hid = tree.backend();

  struct Expect {
    unsigned node;
    uint16_t vendor, product;
  };
  const Expect expected[] = {{1, 0x10C4, 0x82CD}, {2, 0x046D, 0xC31C}, {10, 0x23A4, 0x020C}};
  char path[260];
  // i is a place in the sorted list, not a node number: index 2 is hidraw10.
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_TRUE(hid.device_path(i, path)) << i;
    EXPECT_EQ(fs::path(path), tree.node(expected[i].node));
    uint16_t v = 0, p = 0;
    ASSERT_EQ(hid.ids_before_open(path, v, p), IdsBeforeOpen::known) << path;
    EXPECT_EQ(v, expected[i].vendor);
    EXPECT_EQ(p, expected[i].product);
  }
  EXPECT_FALSE(hid.device_path(3, path));
  EXPECT_FALSE(hid.device_path(64, path));
  EXPECT_TRUE(watch.opened().empty());

  vexdrv::HidrawBackend no_sysfs((tree.root() / "missing").string(), tree.dev_dir().string());
  EXPECT_FALSE(no_sysfs.device_path(0, path));
}

// The readers a listing shows, in the order open_device tries them (the known
// IDs' order, then the node's), none of them opened.
TEST(HidrawBackend, ReadersAreListedInTheOrderOpenDeviceTriesThem) {
  FakeTree tree;
  tree.add(0, uevent_of("0003:0000046D:0000C31C"));  // another program's device
  tree.add(1, uevent_of("0003:000010C4:000082CD"));
  tree.add(2, uevent_of("0003:000023A4:0000020C"));
  tree.add(3, std::nullopt);
  tree.add(4, uevent_of("0003:000023A4:0000020C"));
  tree.add(5, uevent_of("0003:000023A4:00000219"));
  OpenWatch watch(tree.dev_dir());
  vexdrv::HidrawBackend hid = tree.backend();
  vexdrv::set_hid_backend(&hid);
  struct Expect {
    unsigned node;
    uint16_t vendor, product;
  };
  const Expect expected[] = {
      {2, 0x23A4, 0x020C}, {4, 0x23A4, 0x020C}, {1, 0x10C4, 0x82CD}, {5, 0x23A4, 0x0219}};
  char path[260];
  uint16_t v = 0, p = 0;
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(vexdrv_usb_reader(i, path, sizeof path, &v, &p), 1) << i;
    EXPECT_EQ(fs::path(path), tree.node(expected[i].node));
    EXPECT_EQ(v, expected[i].vendor);
    EXPECT_EQ(p, expected[i].product);
  }
  EXPECT_EQ(vexdrv_usb_reader(4, path, sizeof path, &v, &p), 0);
  // A short buffer gets the path cut, terminated.
  char shortPath[6];
  ASSERT_EQ(vexdrv_usb_reader(0, shortPath, sizeof shortPath, &v, &p), 1);
  EXPECT_EQ(std::string(shortPath), tree.node(2).string().substr(0, 5));
  struct Bad {
    int32_t index;
    char *path;
    int32_t size;
    uint16_t *vendor, *product;
  } bad[] = {{-1, path, 260, &v, &p},
             {0, nullptr, 260, &v, &p},
             {0, path, 1, &v, &p},
             {0, path, 260, nullptr, &p},
             {0, path, 260, &v, nullptr}};
  for (const Bad &b : bad)
    EXPECT_EQ(vexdrv_usb_reader(b.index, b.path, b.size, b.vendor, b.product), RS_BAD_ARGUMENT);
  EXPECT_TRUE(watch.opened().empty());
  vexdrv::set_hid_backend(nullptr);
}

TEST(HidrawBackend, UeventIds) {
  struct Case {
    const char *name;
    std::string text;
    bool ok;
    uint16_t vendor, product;
  };
  // Fields are eight hex digits but IDs have 16 bits. Cutting 000123A4 down would yield 23A4, a
  // vendor that other cases accept, so values out of range are refused.
  const Case cases[] = {
      {"kernel form", uevent_of("0003:000023A4:0000020C"), true, 0x23A4, 0x020C},
      {"lower case, first line", "HID_ID=0003:000010c4:000082cd\n", true, 0x10C4, 0x82CD},
      {"no newline at the end", "DRIVER=x\nHID_ID=0005:000023A4:00000219", true, 0x23A4, 0x0219},
      {"no HID_ID line", "DRIVER=hid-generic\nHID_NAME=x\n", false, 0, 0},
      {"key must start the line", "XHID_ID=0003:000023A4:0000020C\n", false, 0, 0},
      {"two fields", "HID_ID=0003:000023A4\n", false, 0, 0},
      {"not hex", "HID_ID=0003:000023G4:0000020C\n", false, 0, 0},
      {"empty field", "HID_ID=0003::0000020C\n", false, 0, 0},
      {"vendor beyond 16 bits", "HID_ID=0003:000123A4:0000020C\n", false, 0, 0},
      {"product beyond 16 bits", "HID_ID=0003:000023A4:0001020C\n", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case &c : cases) {
    uint16_t v = 0, p = 0;
    EXPECT_EQ(vexdrv::parse_hid_uevent(c.text, v, p), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v, c.vendor) << c.name;
      EXPECT_EQ(p, c.product) << c.name;
    }
  }

  // Files: a node without uevent, and paths that name no hidraw node.
  FakeTree tree;
  tree.add(0, std::nullopt);
  vexdrv::HidrawBackend hid = tree.backend();
  uint16_t v, p;
  EXPECT_EQ(hid.ids_before_open(tree.node(0).c_str(), v, p), IdsBeforeOpen::unreadable);
  EXPECT_EQ(hid.ids_before_open(tree.node(7).c_str(), v, p), IdsBeforeOpen::unreadable);  // no class entry
  EXPECT_EQ(hid.ids_before_open((tree.dev_dir() / "ttyS0").c_str(), v, p), IdsBeforeOpen::unreadable);
}

TEST(HidrawBackend, DiscoveryOpensOnlyNodesWithTheWantedIds) {
  FakeTree tree;
  tree.add(0, uevent_of("0003:0000046D:0000C31C"));  // a keyboard
  tree.add(1, uevent_of("0003:000010C4:000082CD"));  // another reader
  tree.add(2, std::nullopt);                         // no record: never opened
  tree.add(3, uevent_of("0003:000023A4:0000020C"));
  tree.add(4, uevent_of("0003:000023A4:00000218"), /*dev_node=*/false);  // vanished from /dev
  vexdrv::HidrawBackend hid = tree.backend();
  // The link code now points at a local object, so the pointer is cleared at the end of the test,
  // before hid is destroyed.
  vexdrv::set_hid_backend(&hid);

  struct Case {
    uint16_t vendor, product;
    std::set<std::string> opened;
  };
  // 0218 matches node 4, whose file is missing, so nothing can be opened; 0219 matches no node.
  const Case cases[] = {
      {0x23A4, 0x020C, {"hidraw3"}},
      {0x10C4, 0x82CD, {"hidraw1"}},
      {0x23A4, 0x0218, {}},
      {0x23A4, 0x0219, {}},
  };
  for (const Case &c : cases) {
    // A new watch for each case leaves out opens from the case before, including those made by
    // lockable.
    OpenWatch watch(tree.dev_dir());
    // Plain files answer no hidraw ioctl, so the match is opened, found
    // unusable and closed again; what matters here is what was opened.
    EXPECT_EQ(vexdrv::hid_open_reader(5000, 10, c.vendor, c.product), 0);
    // Must be read before the lockable loop, which opens the nodes itself.
    EXPECT_EQ(watch.opened(), c.opened) << std::hex << c.vendor << ":" << c.product;
    for (unsigned n : {0u, 1u, 2u, 3u}) EXPECT_TRUE(lockable(tree.node(n))) << n;  // nothing left open
  }
  vexdrv::set_hid_backend(nullptr);
  vexdrv::reset_link_state();
}

TEST(HidrawBackend, NodeLockedByAnotherOpenerIsRefused) {
  FakeTree tree;
  tree.add(0, uevent_of("0003:000023A4:0000020C"));
  vexdrv::HidrawBackend hid = tree.backend();
  // Another open file description: the same as another program holding it.
  const int holder = ::open(tree.node(0).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(hid.open(tree.node(0).c_str()), -1);
  ::close(holder);

  const int fd = hid.open(tree.node(0).c_str());
  ASSERT_GE(fd, 3);
  EXPECT_FALSE(lockable(tree.node(0)));  // we hold it exclusively now
  uint16_t v, p;
  EXPECT_FALSE(hid.ids(fd, v, p));  // not a hidraw node
  EXPECT_FALSE(hid.gone(fd));       // ENOTTY, not ENODEV
  hid.close(fd);
  EXPECT_TRUE(lockable(tree.node(0)));
}

TEST(HidrawBackend, NodeWithoutPermissionIsRefused) {
  FakeTree tree;
  tree.add(0, uevent_of("0003:000023A4:0000020C"));
  tree.add(1, uevent_of("0003:000023A4:0000020C"));
  // Others need to list and enter the root folder; without that, both opens could fail there and
  // the nodes' own modes would go untested.
  fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(tree.node(0), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(tree.node(1), fs::perms::all);
  const uid_t unprivileged =
      vexa_test::kUnprivilegedId;  // root passes every permission check: test as nobody then
  if (geteuid() == 0)
    if (const std::string why = vexa_test::WhyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  // Buffered output would otherwise be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // gtest failures recorded in the child never reach the parent, so the outcome travels as an exit
  // code. _exit skips the exit handlers and static destructors inherited from the parent.
  if (child == 0) {
    if (geteuid() == 0) {
      // The group goes first: once the user is no longer root, changing it isn't permitted.
      if (setgid(unprivileged) != 0 || setuid(unprivileged) != 0) _exit(3);
    } else {
      // Without root the child still owns the node, so the owner's bits are taken away too.
      fs::permissions(tree.node(0), fs::perms::none);
    }
    vexdrv::HidrawBackend hid = tree.backend();
    // errno is looked at right after a failed open, so the backend must not overwrite it on its
    // way out.
    if (hid.open(tree.node(0).c_str()) != -1 || errno != EACCES) _exit(1);
    if (hid.open(tree.node(1).c_str()) < 3) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit code has meaning only if the child ended normally, not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the refused node opened; 2: the readable one did not; 3: no setuid";
}

}  // namespace
