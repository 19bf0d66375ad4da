// Arbitrary bytes through the request framing, UTF-8 decoding and the member
// handler, with the card block on the faked reader also taken from the input.
// Every response must be one piece of well-formed UTF-8 XML followed by a NUL.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <span>

#include "fixed_clock.h"
#include "member/VexdrvRfMember.h"
#include "protocol/RequestFramer.h"
#include "protocol/XmlText.h"
#include "root/ServiceCore.h"
#include "service_fake_vexdrv.h"
#include "service_test_util.h"

namespace {

struct World {
  vexa_test::FixedClock clock{{2026, 12, 15, 12, 0, 0}};
  vexa_test::FakeVexdrv lib;
  // A data folder that does not exist: settings take their defaults and log
  // entries are dropped, so long runs do not fill the disk.
  vexa::ServiceCore core{std::filesystem::temp_directory_path() / "vexa-fuzz-no-such-folder",
                         vexa_test::ShippedInstall(), clock};
  World() {
    core.installMemberDevice(std::make_unique<vexa::VexdrvRfMember>(core.option(), core.log(), lib,
                                                                    "3C91A6E05B27", "A5C3E1F70B2D4968"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World world;
  if (size < 18) return 0;
  // First byte: where the request is split in two reads; next 16: the card block.
  const size_t split = data[0];
  std::copy(data + 1, data + 17, world.lib.blocks[4].begin());
  world.lib.pinStatus = (data[1] & 1) ? 0 : -1;
  world.lib.pin.assign(reinterpret_cast<const char *>(data + 9), 8);
  const std::span<const uint8_t> request(data + 17, size - 17);

  vexa::RequestFramer framer;
  framer.feed(request.first(std::min(split, request.size())));
  framer.feed(request.subspan(std::min(split, request.size())));
  if (framer.state() != vexa::RequestFramer::State::Complete) return 0;
  vexa_test::RecordingConnection connection;
  world.core.createHandler()->handleMessage(connection, vexa::decodeRequestText(framer.request()));
  // The fake's call record would grow with every input and set off a leak
  // scan each time.
  world.lib.ClearCalls();
  if (connection.data.empty()) return 0;
  if (connection.writes != 1 || connection.data.back() != '\0') std::abort();
  const std::string text = connection.data.substr(0, connection.data.size() - 1);
  if (text.find('\0') != std::string::npos || !vexa::isValidUtf8(text)) std::abort();
  pugi::xml_document doc;
  if (!doc.load_string(text.c_str()) || std::string(doc.document_element().name()) != "DoorResponse")
    std::abort();
  return 0;
}
