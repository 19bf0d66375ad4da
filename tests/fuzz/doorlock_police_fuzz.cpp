// Arbitrary request bytes through the framing and the door-lock and police
// handlers (modes 1 and 2), with test devices and the record store on. The
// first byte picks the mode and the settings; the rest is the wire.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "core/ServiceCore.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "police/BasePoliceUnit.h"
#include "protocol/Framing.h"

namespace {

using namespace vexa;

class FuzzDoorlock final : public TBaseDoorlock {
 public:
  void ShowOptions() override {}
  bool OpenPort() override { return true; }
  bool Beep() override { return true; }
  bool ClosePort() override { return true; }
  bool IssueCard(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                 TDateTime start, TDateTime, TDateTime end, TDateTime, bool isCopy, int64_t &cardNo) override {
    cardNo = static_cast<int64_t>(start * 1000) ^ static_cast<int64_t>(end);
    return !isCopy || start < end;
  }
  bool ReadCard(int64_t &cardNo) override {
    cardNo = -1;
    return true;
  }
  bool EraseCard() override { return false; }
};

class FuzzPolice final : public TBasePolice {
 public:
  void ShowOptions() override {}
  std::shared_ptr<const TGuest> GetGuest() override { return guest; }
  std::shared_ptr<const TGuest> guest;
};

class NullConnection final : public TConnection {
 public:
  void Write(std::span<const uint8_t> bytes) override {
    // Every response is one frame ending in its only 0x00.
    if (bytes.empty() || bytes.back() != 0 || std::memchr(bytes.data(), 0, bytes.size() - 1)) __builtin_trap();
  }
  std::string PeerAddress() const override { return "127.0.0.1"; }
};

struct World {
  std::filesystem::path dir;
  TFixedClock clock{TLocalTime{2026, 12, 15, 5, 0, 0}};
  std::unique_ptr<TServiceCore> doorlock, police;
  std::shared_ptr<FuzzPolice> policeDevice = std::make_shared<FuzzPolice>();

  World() {
    dir = std::filesystem::temp_directory_path() / ("doorlock_police_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TInstallSettings install{"fuzz", "FFFFFFFFFFFF", "0123456789ABCDEF"};
    doorlock = std::make_unique<TServiceCore>(dir, install, clock, TInterfaceMode::Doorlock);
    doorlock->InstallDoorlockDevice(std::make_shared<FuzzDoorlock>());
    police = std::make_unique<TServiceCore>(dir, install, clock, TInterfaceMode::Police);
    police->InstallPoliceDevice(policeDevice);
  }
  ~World() {
    doorlock.reset();
    police.reset();
    std::filesystem::remove_all(dir);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World world;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::span<const uint8_t> wire(data + 1, size - 1);

  TServiceCore &core = (control & 1) ? *world.police : *world.doorlock;
  if (control & 1) {
    // Police: the guest's gender comes from the input's last bytes.
    if (control & 2) {
      auto g = std::make_shared<TGuest>();
      g->IdCardNo = "110105194912310021";
      g->GenderID.assign(reinterpret_cast<const char *>(wire.data()), std::min<size_t>(wire.size(), 4));
      g->Name = "<&>";
      world.policeDevice->guest = g;
    } else {
      world.policeDevice->guest = nullptr;
    }
  } else {
    auto v = core.SysOption().Get();
    v.UseNativeDoorlockDb = control & 2;
    v.SaveDoorlockRecord = control & 4;
    v.DelayMinutes = (control & 8) ? -2147483647 - 1 : 30;
    v.DelayMinutes2 = (control & 16) ? 2147483647 : 60;
    core.SysOption().Set(v);
  }

  TRequestFramer framer;
  if (framer.Feed(wire) != TRequestFramer::State::Complete) return 0;
  NullConnection connection;
  core.CreateHandler()->HandleMessage(connection, DecodeRequestText(framer.Request()));
  return 0;
}
