// HID primitives on Windows: SetupAPI lists the HID interfaces, the HID class
// driver's calls give IDs, capabilities and feature reports. The system calls
// go through a table, so tests can answer them with a fake.
#pragma once
// clang-format off
#include <windows.h>
#include <setupapi.h>
// MinGW's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include "platform/hid_backend.h"

namespace vexdrv {

struct WinHidCalls {
  void(WINAPI *get_hid_guid)(LPGUID guid);
  HDEVINFO(WINAPI *get_class_devs)(const GUID *guid, PCSTR enumerator, HWND parent, DWORD flags);
  BOOL(WINAPI *enum_device_interfaces)
  (HDEVINFO set, PSP_DEVINFO_DATA info, const GUID *guid, DWORD index, PSP_DEVICE_INTERFACE_DATA data);
  BOOL(WINAPI *get_interface_detail)
  (HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
   PDWORD required, PSP_DEVINFO_DATA info);
  BOOL(WINAPI *destroy_device_info_list)(HDEVINFO set);
  HANDLE(WINAPI *create_file)
  (LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
   HANDLE templ);
  BOOL(WINAPI *close_handle)(HANDLE h);
  BOOLEAN(WINAPI *get_attributes)(HANDLE h, PHIDD_ATTRIBUTES attributes);
  BOOLEAN(WINAPI *get_preparsed_data)(HANDLE h, PHIDP_PREPARSED_DATA *data);
  NTSTATUS(WINAPI *get_caps)(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
  BOOLEAN(WINAPI *free_preparsed_data)(PHIDP_PREPARSED_DATA data);
  BOOLEAN(WINAPI *set_feature)(HANDLE h, PVOID report, ULONG size);
  BOOLEAN(WINAPI *get_feature)(HANDLE h, PVOID report, ULONG size);
};

// The real system calls.
const WinHidCalls &system_hid_calls();

class WinHidBackend final : public HidBackend {
 public:
  explicit WinHidBackend(const WinHidCalls &calls = system_hid_calls()) : calls_(calls) {}

  bool device_path(unsigned index, char (&path)[260]) override;
  IdsBeforeOpen ids_before_open(const char *path, uint16_t &vendor, uint16_t &product) override;
  int open(const char *path) override;
  bool ids(int fd, uint16_t &vendor, uint16_t &product) override;
  int report_descriptor(int, std::span<uint8_t>) override { return -1; }  // the caps say it instead
  uint16_t feature_report_length(int fd) override;
  bool set_feature(int fd, std::span<const uint8_t> report) override;
  bool get_feature(int fd, std::span<uint8_t> report) override;
  bool gone(int fd) override;
  void close(int fd) override;

 private:
  const WinHidCalls &calls_;
  DWORD last_report_error_ = 0;  // of the last refused feature report
};

// The IDs an interface path names ("\\?\hid#vid_23a4&pid_020c#..."), any case;
// false when it names none.
bool ids_from_interface_path(const char *path, uint16_t &vendor, uint16_t &product);

// Errors that say the device behind a handle is gone for good.
bool is_unplugged_error(DWORD err);

}  // namespace vexdrv
