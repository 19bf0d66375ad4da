// x86 only: every export called in a loop through a pointer of the header's
// type (__stdcall) taken from the loaded vexdrv.dll, with the stack pointer
// read before and after each call. A callee that removed other than its own
// argument bytes moves it; one call through a cdecl pointer type shows the
// check catches exactly that.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vexdrv.h"

namespace {

// Built with -fno-defer-pop and a frame pointer: the compiler then restores
// nothing behind our back between the two reads.
template <class F, class... Args>
__attribute__((noinline)) int32_t stack_shift(F f, Args... args) {
  uintptr_t before = 0, after = 0;
  asm volatile("mov %%esp, %0" : "=r"(before)::"memory");
  f(args...);
  asm volatile("mov %%esp, %0" : "=r"(after)::"memory");
  return static_cast<int32_t>(after - before);
}

HMODULE dll() {
  static HMODULE m = LoadLibraryA("vexdrv.dll");
  return m;
}

template <class F>
F export_of(F, const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll(), name)));
}
#define EXPORT(fn) export_of(&fn, #fn)

TEST(Stdcall, EveryCallThroughTheHeadersTypeLeavesTheStackBalanced) {
  ASSERT_NE(dll(), nullptr);
  uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8}, data[16] = {}, out[16] = {}, len = 0;
  char text[40] = {};
  struct Call {
    const char *name;
    std::function<int32_t()> shift;
  };
  const std::vector<Call> calls = {
      {"close_device", [] { return stack_shift(EXPORT(close_device), int32_t{0}); }},
      {"open_device", [] { return stack_shift(EXPORT(open_device), int32_t{255}, int32_t{9600}); }},
      {"get_version", [&] { return stack_shift(EXPORT(get_version), int32_t{0}, &len, data); }},
      {"dev_beep",
       [] { return stack_shift(EXPORT(dev_beep), int32_t{0}, uint8_t{1}, uint8_t{1}, uint8_t{1}); }},
      {"dev_readeeprom",
       [&] { return stack_shift(EXPORT(dev_readeeprom), int32_t{0}, uint16_t{0}, uint16_t{16}, data); }},
      {"des_encrypt",
       [&] { return stack_shift(EXPORT(des_encrypt), &key[0], &data[0], uint8_t{8}, &out[0]); }},
      {"des3_decrypt",
       [&] { return stack_shift(EXPORT(des3_decrypt), &key[0], &data[0], uint8_t{8}, &out[0]); }},
      {"hex_asc", [&] { return stack_shift(EXPORT(hex_asc), &data[0], &text[0], uint32_t{8}); }},
      {"asc_hex", [&] { return stack_shift(EXPORT(asc_hex), "00112233", &out[0], uint32_t{8}); }},
      {"rf_card", [&] { return stack_shift(EXPORT(rf_card), int32_t{0}, uint8_t{0}, &out[0]); }},
      {"rf_initval", [] { return stack_shift(EXPORT(rf_initval), int32_t{0}, uint8_t{4}, uint32_t{1}); }},
      {"lcd_display_string",
       [] {
         return stack_shift(EXPORT(lcd_display_string), int32_t{0}, int16_t{0}, int16_t{0}, int16_t{4},
                            reinterpret_cast<const uint8_t *>("TEST"));
       }},
  };
  // A wrong convention moves the stack on every call; ten show it as well as
  // a hundred, and open_device's search for a USB reader is slow under emulation.
  for (const Call &c : calls) {
    ASSERT_NE(GetProcAddress(dll(), c.name), nullptr) << c.name;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(c.shift(), 0) << c.name << ", call " << i;
  }
}

TEST(Stdcall, ACdeclPointerTypeIsCaught) {
  // dev_beep's four argument bytes x4 are removed twice: by the callee and by
  // a caller that believes it must.
  using CdeclBeep = int16_t(__cdecl *)(int32_t, uint8_t, uint8_t, uint8_t);
  const auto wrong = reinterpret_cast<CdeclBeep>(reinterpret_cast<void *>(GetProcAddress(dll(), "dev_beep")));
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(stack_shift(wrong, int32_t{0}, uint8_t{1}, uint8_t{1}, uint8_t{1}), 16);
}

}  // namespace
