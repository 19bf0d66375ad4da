/*
 * Finds HID interfaces, opens them and exchanges feature reports, making its device calls through
 * the table the backend was built with. A path found by index can give up its IDs as text before
 * anything is opened. An opened handle travels as an int and is turned back into a HANDLE for each
 * later call. A refused report leaves its error in the backend, and the unplugged check reads that
 * instead of asking the device, so it belongs right after the failure.
 */
#include "platform/hid_backend_win.h"

#include <cstring>

#include "platform/win_handle.h"

namespace vexdrv {
namespace {

constexpr uint8_t kReportId = 6;

// Detail records are at most this large here: the size field and a path of 260.
constexpr DWORD kDetailBuffer = sizeof(DWORD) + 260 * 2;

// Filled by position: the order must match the fields of WinHidCalls.
const WinHidCalls kSystemCalls = {
    HidD_GetHidGuid,
    SetupDiGetClassDevsA,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailA,
    SetupDiDestroyDeviceInfoList,
    CreateFileA,
    CloseHandle,
    HidD_GetAttributes,
    HidD_GetPreparsedData,
    HidP_GetCaps,
    HidD_FreePreparsedData,
    HidD_SetFeature,
    HidD_GetFeature,
};

WinHidBackend system_backend;
HidBackend *current = &system_backend;

}  // namespace

const WinHidCalls &system_hid_calls() {
  return kSystemCalls;
}

bool is_unplugged_error(DWORD err) {
  switch (err) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_HANDLE:
      return true;
    default:
      return false;
  }
}

// A fresh set of the present HID interfaces per look, as devices come and go.
bool WinHidBackend::device_path(unsigned index, char (&path)[260]) {
  GUID guid{};
  calls_.get_hid_guid(&guid);
  HDEVINFO set = calls_.get_class_devs(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (calls_.enum_device_interfaces(set, nullptr, &guid, index, &data)) {
    DWORD required = 0;
    // This first call has no buffer and is expected to fail; it is made only for the size it
    // leaves in required, which stays 0 if nothing was learnt.
    calls_.get_interface_detail(set, &data, nullptr, 0, &required, nullptr);
    // Fixed storage instead of the heap: a path longer than ours is no reader's.
    alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) char buffer[kDetailBuffer] = {};
    auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    // SetupAPI wants the size of the fixed structure here, not of the whole buffer, and refuses
    // the call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (required > 0 && required <= kDetailBuffer &&
        calls_.get_interface_detail(set, &data, detail, required, nullptr, nullptr)) {
      // The search for the terminator stops at the end of the record: with the path at offset 4, a
      // required size of 84 leaves at most 80 characters to scan.
      const size_t n =
          strnlen(detail->DevicePath, required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
      // At most 259 characters fit beside the terminator; a longer path counts as not found and is
      // not cut short.
      if (n < sizeof path) {
        std::memcpy(path, detail->DevicePath, n);
        path[n] = '\0';
        found = true;
      }
    }
  }
  calls_.destroy_device_info_list(set);
  return found;
}

namespace {

// The four hex digits after `key` ("vid_") in `path`, any case.
bool hex_after(const char *path, const char *key, uint16_t &value) {
  const size_t key_length = std::strlen(key);
  for (const char *p = path; *p; ++p) {
    if (_strnicmp(p, key, key_length) != 0) continue;
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = p[key_length + i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      v = v << 4 | static_cast<unsigned>(digit);
    }
    value = static_cast<uint16_t>(v);
    return true;
  }
  return false;
}

}  // namespace

bool ids_from_interface_path(const char *path, uint16_t &vendor, uint16_t &product) {
  // The vendor may already be written when the product is missing, so neither output counts after
  // false.
  return hex_after(path, "vid_", vendor) && hex_after(path, "pid_", product);
}

// The path names the IDs: another program's device is never opened (and so
// never held exclusively for a moment) to learn them.
IdsBeforeOpen WinHidBackend::ids_before_open(const char *path, uint16_t &vendor, uint16_t &product) {
  return ids_from_interface_path(path, vendor, product) ? IdsBeforeOpen::known : IdsBeforeOpen::unknown;
}

int WinHidBackend::open(const char *path) {
  // Share mode 0 makes the open exclusive: it fails while another handle is open, and later opens
  // fail while this one is held.
  HANDLE h = calls_.create_file(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int32_t handle = handle_number(h);
  if (handle <= 1) {
    calls_.close_handle(h);
    // Set after the close, which could overwrite it, so that the caller finds a reason for the -1.
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return handle;
}

bool WinHidBackend::ids(int fd, uint16_t &vendor, uint16_t &product) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!calls_.get_attributes(handle_of(fd), &attributes)) return false;
  vendor = attributes.VendorID;
  product = attributes.ProductID;
  return true;
}

uint16_t WinHidBackend::feature_report_length(int fd) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!calls_.get_preparsed_data(handle_of(fd), &data)) return 0;
  HIDP_CAPS caps{};
  const bool ok = calls_.get_caps(data, &caps) == HIDP_STATUS_SUCCESS;
  // The caps are a copy, so the parsed data can be freed before they are read; it is freed whether
  // or not get_caps succeeded.
  calls_.free_preparsed_data(data);
  return ok ? caps.FeatureReportByteLength : 0;
}

bool WinHidBackend::set_feature(int fd, std::span<const uint8_t> report) {
  // The call takes a writable buffer; the report is copied so ours stays const.
  uint8_t buffer[512];
  if (report.size() > sizeof buffer) return false;
  std::memcpy(buffer, report.data(), report.size());
  // Cleared first, so an error from an earlier report is not taken for one of this call.
  last_report_error_ = 0;
  if (calls_.set_feature(handle_of(fd), buffer, static_cast<ULONG>(report.size()))) return true;
  last_report_error_ = GetLastError();
  return false;
}

bool WinHidBackend::get_feature(int fd, std::span<uint8_t> report) {
  if (report.empty()) return false;
  report[0] = kReportId;
  last_report_error_ = 0;
  if (calls_.get_feature(handle_of(fd), report.data(), static_cast<ULONG>(report.size()))) return true;
  last_report_error_ = GetLastError();
  return false;
}

bool WinHidBackend::gone(int) {
  const bool unplugged = is_unplugged_error(last_report_error_);
  // Puts the report's error back as the thread's last error, as calls made since may have replaced
  // it.
  if (unplugged) SetLastError(last_report_error_);
  return unplugged;
}

void WinHidBackend::close(int fd) {
  calls_.close_handle(handle_of(fd));
}

HidBackend &hid_backend() {
  return *current;
}
void set_hid_backend(HidBackend *b) {
  current = b ? b : &system_backend;
}

}  // namespace vexdrv
