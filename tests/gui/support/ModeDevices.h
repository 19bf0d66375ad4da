// Devices of the door-lock and police interface modes for window tests: a
// lock with card 4711 on it and a police device holding one guest.
#pragma once

#include <memory>
#include <string_view>

#include "doorlock/BaseDoorlock.h"
#include "police/BasePolice.h"

namespace vexa_test {

// A door-lock encoder with card 4711 on it; counts its option dialogs.
struct LockWithCard final : vexa::BaseDoorlock {
  void showOptions() override { ++optionDialogs; }
  bool openPort() override { return true; }
  bool beep() override { return true; }
  bool closePort() override { return true; }
  bool issueCard(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                 vexa::DateTime, vexa::DateTime, vexa::DateTime, vexa::DateTime, bool, int64_t &) override {
    return false;
  }
  bool readCard(int64_t &cardNo) override {
    cardNo = 4711;
    return true;
  }
  bool eraseCard() override { return true; }
  int optionDialogs = 0;
};

// A police device holding one guest; counts its option dialogs.
struct PoliceWithGuest final : vexa::BasePolice {
  void showOptions() override { ++optionDialogs; }
  std::shared_ptr<const vexa::Guest> getGuest() override { return guest; }
  std::shared_ptr<const vexa::Guest> guest = std::make_shared<const vexa::Guest>(
      vexa::Guest{"0312", "2026-03-05 10:00", "11010519491231002X", "王小明", "中国", "1", "156", "110000",
                  "北京市东城区", "1949-12-31"});
  int optionDialogs = 0;
};

}  // namespace vexa_test
