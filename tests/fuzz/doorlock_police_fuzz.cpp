// Arbitrary request bytes through the framing and the door-lock and police
// handlers (modes 1 and 2), with test devices and the record store on. The
// first byte picks the mode and the settings; the rest is the wire.
// Every response is one frame of well-formed UTF-8 XML with the mode's root.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <string>

#include "doorlock/BaseDoorlock.h"
#include "fixed_clock.h"
#include "police/BasePolice.h"
#include "protocol/RequestFramer.h"
#include "protocol/XmlText.h"
#include "root/ServiceCore.h"

namespace {

using namespace vexa;

// A lock device without hardware whose fixed or computed answers lead the handler through both
// success and failure.
class FuzzDoorlock final : public BaseDoorlock {
 public:
  void showOptions() override {}
  bool openPort() override { return true; }
  bool beep() override { return true; }
  bool closePort() override { return true; }
  bool issueCard(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                 DateTime start, DateTime, DateTime end, DateTime, bool isCopy, int64_t &cardNo) override {
    // Mixes both times into the number, so the value to be reported varies with the request and
    // can be negative.
    cardNo = static_cast<int64_t>(start * 1000) ^ static_cast<int64_t>(end);
    // A new card always succeeds; a copy succeeds only if its start lies before its end.
    return !isCopy || start < end;
  }
  bool readCard(int64_t &cardNo) override {
    // Success with a negative number, which the response must still be able to carry.
    cardNo = -1;
    return true;
  }
  bool eraseCard() override { return false; }
};

// The guest is a public field so that each input can replace it; null means there is no guest to
// report.
class FuzzPolice final : public BasePolice {
 public:
  void showOptions() override {}
  std::shared_ptr<const Guest> getGuest() override { return guest; }
  std::shared_ptr<const Guest> guest;
};

// Checks the response instead of sending it. The write count lasts as long as the object, so each
// request needs a fresh connection.
class NullConnection final : public Connection {
 public:
  explicit NullConnection(const char *root) : root_(root) {}
  void write(std::span<const uint8_t> bytes) override {
    // Every response is one frame ending in its only 0x00.
    if (++writes_ > 1 || bytes.empty() || bytes.back() != 0 || std::memchr(bytes.data(), 0, bytes.size() - 1))
      __builtin_trap();
    // The closing NUL is left out, as it belongs to the frame and not to the XML.
    const std::string text(reinterpret_cast<const char *>(bytes.data()), bytes.size() - 1);
    pugi::xml_document doc;
    // The order matters: the root name can be compared only once the text has been parsed.
    if (!isValidUtf8(text) || !doc.load_string(text.c_str()) ||
        std::string(doc.document_element().name()) != root_)
      __builtin_trap();
  }
  std::string peerAddress() const override { return "127.0.0.1"; }

 private:
  const char *root_;
  int writes_ = 0;
};

// Both services with their devices, built once and shared by all inputs. The clock is declared
// before the cores that are given it, so it is also destroyed after them.
struct World {
  std::filesystem::path dir;
  vexa_test::FixedClock clock{LocalTime{2026, 12, 15, 5, 0, 0}};
  std::unique_ptr<ServiceCore> doorlock, police;
  std::shared_ptr<FuzzPolice> policeDevice = std::make_shared<FuzzPolice>();

  World() {
    // The process id in the name keeps fuzz processes running side by side out of each other's
    // folder.
    dir = std::filesystem::temp_directory_path() / ("doorlock_police_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    InstallSettings install{"fuzz", "FFFFFFFFFFFF", "0123456789ABCDEF"};
    doorlock = std::make_unique<ServiceCore>(dir, install, clock, InterfaceMode::Doorlock);
    doorlock->installDoorlockDevice(std::make_shared<FuzzDoorlock>());
    police = std::make_unique<ServiceCore>(dir, install, clock, InterfaceMode::Police);
    police->installPoliceDevice(policeDevice);
  }
  ~World() {
    // The cores work in this folder, so they are released before it is deleted.
    doorlock.reset();
    police.reset();
    std::filesystem::remove_all(dir);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built on the first call only; stored records and settings carry over from one input to the
  // next.
  static World world;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::span<const uint8_t> wire(data + 1, size - 1);

  ServiceCore &core = (control & 1) ? *world.police : *world.doorlock;
  if (control & 1) {
    // Police: the guest's gender comes from the input's last bytes.
    if (control & 2) {
      auto g = std::make_shared<Guest>();
      g->idCardNo = "110105194912310021";
      // Copies at most four bytes from the front of the wire. They may hold a NUL or broken UTF-8,
      // and the response must still be well-formed.
      g->genderId.assign(reinterpret_cast<const char *>(wire.data()), std::min<size_t>(wire.size(), 4));
      // Markup characters, which have to be escaped for the response to parse.
      g->name = "<&>";
      world.policeDevice->guest = g;
    } else {
      // The device outlives the input, so an earlier guest would stay if it were not cleared here.
      world.policeDevice->guest = nullptr;
    }
  } else {
    // The changes are made on a copy and count only after set(). A control byte of 0x0A turns the
    // native database on and record saving off, with the smallest 32-bit delay and a second delay
    // of 60.
    auto v = core.sysOption().get();
    v.useNativeDoorlockDb = control & 2;
    v.saveDoorlockRecord = control & 4;
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest value
    // cannot be spelled directly.
    v.delayMinutes = (control & 8) ? -2147483647 - 1 : 30;
    v.delayMinutes2 = (control & 16) ? 2147483647 : 60;
    core.sysOption().set(v);
  }

  RequestFramer framer;
  // Without a complete request there is nothing to handle, so such inputs end here.
  if (framer.feed(wire) != RequestFramer::State::Complete) return 0;
  NullConnection connection((control & 1) ? "PoliceResponse" : "DoorResponse");
  core.createHandler()->handleMessage(connection, decodeRequestText(framer.request()));
  return 0;
}
