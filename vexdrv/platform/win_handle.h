// A Windows kernel handle as the library's 32-bit DeviceHandle. Kernel
// handles carry only 32 significant bits (so that 32- and 64-bit processes
// can share them), so the value itself is the handle, as it is the
// descriptor on Linux.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vexdrv {

inline int32_t handle_number(HANDLE h) {
  const auto v = reinterpret_cast<intptr_t>(h);
  return v > 1 && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
}
inline HANDLE handle_of(int32_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

}  // namespace vexdrv
