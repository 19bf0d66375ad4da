// The Windows HID channel on a fake of the SetupAPI and HID class calls:
// which interface is taken, the report length from the capabilities, the
// feature report layout, and an unplugged reader failing at once.
#include "platform/hid_backend_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "recording_reader.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

using vexa_test::Bytes;

namespace {

// Replaces the Windows device calls with plain functions that work on one FakeSystem, so the HID
// channel can be tested without a device. Opening goes through enumeration, path lookup, file
// handle, attributes and capabilities, and the fakes count what is taken and given back.
// Afterwards feature reports carry command frames in and reply frames out. The fixture sets the
// shared pointer and installs the backend before a test, and undoes both after it; the tests then
// use the public library calls.
struct FakeInterface {
  std::string path;
  uint16_t vendor, product;
  USHORT feature_length;  // what HidP_GetCaps reports, ID byte included
  bool held_elsewhere = false;
};

// The system as the fake calls see it; one at a time (the calls are plain functions).
struct FakeSystem {
  std::vector<FakeInterface> interfaces;
  int sets_built = 0, sets_destroyed = 0, preparsed_taken = 0, preparsed_freed = 0;
  std::vector<int> opened, closed;  // interface indexes
  // The sharing mode starts at 1 so that the expected 0 can only come from an actual open call.
  DWORD access = 0, share = 1, disposition = 0, flags = 0;
  bool unplugged = false;
  bool unplug_after_command = false;  // gone once the next report is sent
  std::vector<Bytes> reports_set;     // every report handed to HidD_SetFeature
  std::vector<ULONG> get_sizes;       // every buffer size given to HidD_GetFeature
  std::vector<uint8_t> get_first;     // byte 0 of those buffers
  Bytes pending;                      // command frame being assembled
  Bytes reply;                        // reply frame waiting to be fetched
};
// The calls have no context argument, so they find their state here. It is null outside a
// WinHidTest, and most of the fakes would crash without it.
FakeSystem *sys = nullptr;

// Handles are made from the interface index, 0x400 + 4 * i, and index_of() reverses this: index 2
// gives 0x408. Each fake can thus tell from the handle alone which interface is meant.
constexpr intptr_t kHandleBase = 0x400;
int index_of(HANDLE h) {
  return static_cast<int>((reinterpret_cast<intptr_t>(h) - kHandleBase) / 4);
}
// An arbitrary value other than null, used only to check that the same set is handed back for
// destruction.
HDEVINFO fake_set() {
  return reinterpret_cast<HDEVINFO>(static_cast<intptr_t>(0x77));
}

void WINAPI fake_guid(LPGUID guid) {
  *guid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}
HDEVINFO WINAPI fake_class_devs(const GUID *, PCSTR, HWND, DWORD flags) {
  EXPECT_EQ(flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  ++sys->sets_built;
  return fake_set();
}
BOOL WINAPI fake_enum(HDEVINFO, PSP_DEVINFO_DATA, const GUID *, DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  if (index >= sys->interfaces.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // Keeps the index in a field that callers leave alone, because fake_detail gets this structure
  // but no index.
  data->Reserved = index;
  return TRUE;
}
BOOL WINAPI fake_detail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                        DWORD size, PDWORD required, PSP_DEVINFO_DATA) {
  const std::string &path = sys->interfaces.at(data->Reserved).path;
  // Counts the fixed part up to the path, the path itself and its closing zero byte.
  const DWORD need =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (required) *required = need;
  // Callers first ask for the size without a buffer and then call again with one. The first call
  // fails with this error as the real function does, after the needed size has been stored.
  if (!detail || size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The field must hold the size of the fixed structure, not of the allocated buffer; the real
  // call refuses anything else.
  EXPECT_EQ(detail->cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}
BOOL WINAPI fake_destroy(HDEVINFO set) {
  EXPECT_EQ(set, fake_set());
  ++sys->sets_destroyed;
  return TRUE;
}
HANDLE WINAPI fake_create(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
  sys->access = access;
  sys->share = share;
  sys->disposition = disposition;
  sys->flags = flags;
  for (size_t i = 0; i < sys->interfaces.size(); ++i)
    if (sys->interfaces[i].path == name) {
      // Stands for another program holding the device. The attempt is not recorded in opened,
      // since no handle was given out that would need closing.
      if (sys->interfaces[i].held_elsewhere) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
      sys->opened.push_back(static_cast<int>(i));
      return reinterpret_cast<HANDLE>(kHandleBase + 4 * static_cast<intptr_t>(i));
    }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI fake_close(HANDLE h) {
  sys->closed.push_back(index_of(h));
  return TRUE;
}
BOOLEAN WINAPI fake_attributes(HANDLE h, PHIDD_ATTRIBUTES a) {
  // The caller has to fill in the size before the call, as the real function requires.
  EXPECT_EQ(a->Size, sizeof(HIDD_ATTRIBUTES));
  a->VendorID = sys->interfaces.at(index_of(h)).vendor;
  a->ProductID = sys->interfaces.at(index_of(h)).product;
  return TRUE;
}
// The token is the interface index plus one, so interface 0 does not yield a null pointer.
// fake_caps takes the one off again.
BOOLEAN WINAPI fake_preparsed(HANDLE h, PHIDP_PREPARSED_DATA *data) {
  ++sys->preparsed_taken;
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(static_cast<intptr_t>(index_of(h) + 1));
  return TRUE;
}
NTSTATUS WINAPI fake_caps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  *caps = HIDP_CAPS{};
  caps->FeatureReportByteLength = sys->interfaces.at(reinterpret_cast<intptr_t>(data) - 1).feature_length;
  return HIDP_STATUS_SUCCESS;
}
BOOLEAN WINAPI fake_free(PHIDP_PREPARSED_DATA) {
  ++sys->preparsed_freed;
  return TRUE;
}
// A reader that answers every whole command frame with a version text.
BOOLEAN WINAPI fake_set_feature(HANDLE, PVOID report, ULONG size) {
  if (sys->unplugged) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  // The report at hand is still accepted, so the reader disappears exactly between a command and
  // the fetch of its reply.
  if (sys->unplug_after_command) sys->unplugged = true;
  const auto *p = static_cast<const uint8_t *>(report);
  sys->reports_set.emplace_back(p, p + size);
  // Leaves out byte 0, the report ID, and collects the rest, including the zeros that fill up the
  // report.
  sys->pending.insert(sys->pending.end(), p + 1, p + size);
  // The frame adds five bytes to its payload: start, two length bytes, check and end. A payload of
  // 3 gives 8. The total stays 0 until the length bytes have arrived.
  const size_t total = sys->pending.size() >= 3 ? (size_t{sys->pending[1]} << 8 | sys->pending[2]) + 5 : 0;
  if (total && sys->pending.size() >= total) {
    const std::string text = "VEXA-WIN 1.0";
    sys->reply = vexa_test::frame_of(vexa_test::ok_payload(Bytes(text.begin(), text.end())));
    // Also drops the zero padding behind the frame, which would otherwise stand in front of the
    // next command and spoil its length.
    sys->pending.clear();
  }
  return TRUE;
}
BOOLEAN WINAPI fake_get_feature(HANDLE, PVOID report, ULONG size) {
  auto *p = static_cast<uint8_t *>(report);
  // Recorded before any failure return, so polls that found nothing ready are checked as well.
  sys->get_sizes.push_back(size);
  sys->get_first.push_back(p[0]);
  if (sys->unplugged) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  if (sys->reply.empty()) {
    SetLastError(ERROR_GEN_FAILURE);  // nothing ready yet: the reader stalls the request
    return FALSE;
  }
  // Starts at byte 1 and leaves the report ID in place. The zeros behind the reply stand for the
  // padding of a full report.
  std::memset(p + 1, 0, size - 1);
  std::memcpy(p + 1, sys->reply.data(), std::min<size_t>(sys->reply.size(), size - 1));
  // A reply is handed out once; a later fetch without a new command finds nothing.
  sys->reply.clear();
  return TRUE;
}

// Filled by position, so the order has to follow the members of WinHidCalls.
const vexdrv::WinHidCalls kFakeCalls = {
    fake_guid,       fake_class_devs, fake_enum, fake_detail, fake_destroy,     fake_create,     fake_close,
    fake_attributes, fake_preparsed,  fake_caps, fake_free,   fake_set_feature, fake_get_feature};

class WinHidTest : public ::testing::Test {
 protected:
  // The state pointer is set before the backend is installed, because the backend's calls go
  // through it.
  WinHidTest() {
    sys = &system;
    vexdrv::set_hid_backend(&backend);
  }
  // Runs before the members are destroyed, so the library lets go of the backend while it still
  // exists.
  ~WinHidTest() override {
    vexdrv::set_hid_backend(nullptr);
    sys = nullptr;
  }
  // open_device returns the Windows handle as a number, which lets a test name the interface it
  // expects.
  static int32_t handle_of_index(int i) { return static_cast<int32_t>(kHandleBase + 4 * i); }

  FakeSystem system;
  vexdrv::WinHidBackend backend{kFakeCalls};
  vexa_test::ScopedFakeClock clock;
};

TEST_F(WinHidTest, TakesTheFirstKnownIdInTheIdsOrderAndClosesWhatItLeaves) {
  // The list starts with a foreign device and puts the preferred reader last, so taking the first
  // entry or the first known one would give the wrong handle.
  system.interfaces = {{"\\\\?\\hid#vid_046d&pid_c52b#mouse", 0x046D, 0xC52B, 255},
                       {"\\\\?\\hid#vid_23a4&pid_0218#a", 0x23A4, 0x0218, 255},
                       {"\\\\?\\hid#vid_10c4&pid_82cd#b", 0x10C4, 0x82CD, 255}};
  // 0x10C4:0x82CD comes before 0x23A4:0x0218 among the known IDs.
  const int32_t h = open_device(-1, 9600);
  ASSERT_EQ(h, handle_of_index(2));
  EXPECT_EQ(system.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  // A sharing mode of 0 asks for sole use: other programs cannot open the reader while this handle
  // is open.
  EXPECT_EQ(system.share, 0u);
  EXPECT_EQ(system.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(system.flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));
  EXPECT_EQ(system.sets_built, system.sets_destroyed);
  EXPECT_EQ(system.preparsed_taken, system.preparsed_freed);
  // The paths name the IDs: nothing but the reader was opened.
  EXPECT_EQ(system.opened, std::vector<int>{2});
  // Every interface opened on the way was closed again, the reader kept open.
  const auto still_open = [&](int i) {
    // Opens minus closes for one interface: 0 means nothing leaked, 1 that it is still in use.
    // Closing twice would give a negative number.
    return std::count(system.opened.begin(), system.opened.end(), i) -
           std::count(system.closed.begin(), system.closed.end(), i);
  };
  EXPECT_EQ(still_open(0), 0);
  EXPECT_EQ(still_open(1), 0);
  EXPECT_EQ(still_open(2), 1);
  EXPECT_EQ(close_device(h), RS_OK);
  EXPECT_EQ(still_open(2), 0);
}

TEST(WinHidPaths, IdsFromTheInterfacePath) {
  struct Case {
    const char *path;
    bool named;
    uint16_t vendor, product;
  };
  // Upper and lower case both count, and text after the IDs does no harm. A path without a product
  // ID, with a digit that is not hex or with no IDs at all is reported as unnamed.
  const Case cases[] = {
      {"\\\\?\\hid#vid_23a4&pid_020c#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, 0x23A4,
       0x020C},
      {"\\\\?\\HID#VID_10C4&PID_82CD&MI_00#8&abc", true, 0x10C4, 0x82CD},
      {"\\\\?\\hid#vid_23a4#x", false, 0, 0},
      {"\\\\?\\hid#vid_23g4&pid_020c#x", false, 0, 0},
      {"\\\\?\\hid#reader", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    uint16_t v = 0, p = 0;
    ASSERT_EQ(vexdrv::ids_from_interface_path(c.path, v, p), c.named);
    if (c.named) {
      EXPECT_EQ(v, c.vendor);
      EXPECT_EQ(p, c.product);
    }
  }
}

TEST_F(WinHidTest, ReportLengthComesFromTheCapabilities) {
  struct Case {
    USHORT caps_length;
    bool usable;
  };
  for (const Case c : {Case{255, true}, Case{300, true}, Case{0, false}, Case{65, false}, Case{301, false}}) {
    SCOPED_TRACE(c.caps_length);
    // Assigns into the same object, so the shared pointer stays valid while counters and lists
    // start over for each length.
    system = FakeSystem{};
    // This path names no IDs, so the reader can only be recognised by the attributes read from an
    // opened handle.
    system.interfaces = {{"\\\\?\\hid#reader", 0x23A4, 0x020C, c.caps_length}};
    const int32_t h = open_device(-1, 9600);
    if (!c.usable) {
      EXPECT_LE(h, 0);
      // A refused length must still give back each handle that was opened to find it out.
      EXPECT_EQ(system.opened.size(), system.closed.size());
      continue;
    }
    ASSERT_GT(h, 1);
    EXPECT_EQ(vexdrv_usb_report_length(), c.caps_length);
    for (const Bytes &r : system.reports_set) EXPECT_EQ(r.size(), c.caps_length);
    close_device(h);
  }
}

TEST_F(WinHidTest, FeatureReportsCarryIdSixAndTheFrame) {
  system.interfaces = {{"\\\\?\\hid#reader", 0x23A4, 0x0219, 255}};
  const int32_t h = open_device(-1, 9600);
  ASSERT_GT(h, 1);
  // Opening may already have exchanged reports, so the records are cleared to leave only those of
  // get_version.
  system.reports_set.clear();
  system.get_sizes.clear();
  system.get_first.clear();
  uint8_t length = 0, version[100] = {};
  ASSERT_EQ(get_version(h, &length, version), RS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(version), length), "VEXA-WIN 1.0");
  // One report: ID 6, the frame 02 00 03 00 01 00 <bcc> 03, zeros to the length.
  ASSERT_EQ(system.reports_set.size(), 1u);
  const Bytes &r = system.reports_set[0];
  ASSERT_EQ(r.size(), 255u);
  const Bytes frame = vexa_test::frame_of({0x00, 0x01, 0x00});
  EXPECT_EQ(r[0], 6);
  // The frame begins right behind the ID byte, and the rest of the report must be zero.
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), r.begin() + 1));
  EXPECT_TRUE(std::all_of(r.begin() + 1 + static_cast<long>(frame.size()), r.end(),
                          [](uint8_t b) { return b == 0; }));
  ASSERT_FALSE(system.get_sizes.empty());
  for (ULONG s : system.get_sizes) EXPECT_EQ(s, 255u);
  // The ID has to be in the buffer before the call, since Windows reads from byte 0 which report
  // is wanted.
  for (uint8_t b : system.get_first) EXPECT_EQ(b, 6);
  close_device(h);
}

TEST_F(WinHidTest, AnUnpluggedReaderFailsAtOnce) {
  system.interfaces = {{"\\\\?\\hid#reader", 0x23A4, 0x020C, 255}};
  const int32_t h = open_device(-1, 9600);
  ASSERT_GT(h, 1);
  system.unplugged = true;
  uint8_t length = 0, version[100];
  // The command itself cannot be sent here. The system's error code must survive up to
  // vexdrv_last_errno().
  EXPECT_EQ(get_version(h, &length, version), RS_USB_BAD_HANDLE);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_IO);
  EXPECT_EQ(vexdrv_last_errno(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_NE(std::string(vexdrv_last_error()).find("reader unplugged"), std::string::npos);
  // Unplugged between the command and its reply: one poll, not the link timeout.
  system.unplugged = false;
  system.unplug_after_command = true;
  // Waiting runs on the fake clock, so the time spent polling can be measured exactly without the
  // test really waiting.
  const uint64_t slept_before = clock->slept();
  EXPECT_EQ(get_version(h, &length, version), RS_USB_BAD_HANDLE);
  EXPECT_EQ(vexdrv_last_errno(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_LE(clock->slept() - slept_before, 100u);
  close_device(h);
}

}  // namespace
