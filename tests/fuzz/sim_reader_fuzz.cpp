// The virtual reader never crashes on what a host sends: the first input byte
// picks the way in (serial byte stream, USB feature reports, bare payloads),
// the rest is the traffic, up to kExchanges exchanges (a session: longer
// traffic only repeats what shorter traffic reaches, at a higher cost per
// input). Every card kind sits in the reader meanwhile.
// Every reply must be one a host can take: status word, 00, data only after
// success, and framed so that the frame comes apart into the same payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fake_clock.h"
#include "sim/cards/mifare_classic.h"
#include "sim/cards/rf_cpu_card.h"
#include "sim/frame_codec.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

namespace {

constexpr size_t kExchanges = 64;

void CheckReply(const std::vector<uint8_t> &payload) {
  const bool success = payload.size() >= 2 && payload[0] == 0x00 && payload[1] == 0x00;
  if (payload.size() < 3 || payload.size() > vexsim::kMaxPayload || payload[2] != 0x00 ||
      (!success && payload.size() != 3))
    __builtin_trap();
  vexsim::FrameAssembler host;
  std::vector<vexsim::Frame> frames;
  for (uint8_t b : vexsim::encode_frame(payload))
    for (auto &f : host.push(b)) frames.push_back(std::move(f));
  if (frames.size() != 1 || !frames[0].check_ok || frames[0].payload != payload || !host.idle())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Replies due later and polls of an empty endpoint wait on the clock; a
  // fake one keeps those waits from being real sleeps.
  static vexa_test::ScopedFakeClock clock;
  if (size == 0) return 0;
  vexsim::VirtualReader reader;
  if (data[0] & 0x10)
    reader.place_rf(std::make_unique<vexsim::MifareClassic>(
        data[0] & 0x20 ? vexsim::MifareClassic::Size::k4K : vexsim::MifareClassic::Size::k1K,
        std::array<uint8_t, 4>{1, 2, 3, 4}));
  else
    reader.place_rf(std::make_unique<vexsim::RfCpuCard>(std::array<uint8_t, 4>{1, 2, 3, 4}));
  const auto kinds = vexsim::contact_card_kinds();
  for (int slot = 0; slot < vexsim::VirtualReader::kContactSlots && !kinds.empty(); ++slot)
    reader.insert_contact(
        slot, vexsim::make_contact_card(kinds[static_cast<size_t>(slot + data[0]) % kinds.size()].name));
  reader.pinpad().queue({vexsim::MemberAction::type_pin, "1234", 10});

  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] & 0x03) {
    case 0: {  // serial stream
      vexsim::FrameAssembler a;
      size_t exchanges = 0;
      for (size_t i = 0; i < in.size() && exchanges < kExchanges; ++i) {
        // A 0xFF now and then stands for a pause on the line.
        for (const auto &f : in[i] == 0xFF && i % 7 == 0 ? a.flush() : a.push(in[i])) {
          CheckReply(reader.execute(f).payload);
          ++exchanges;
        }
      }
      break;
    }
    case 1: {  // USB feature reports: mostly of the announced length, some raw; each then polled
      vexsim::UsbEndpoint usb(reader, false);
      const int fd = usb.open(vexsim::UsbEndpoint::kReaderPath);
      std::vector<uint8_t> report(vexsim::UsbEndpoint::kReportLength);
      for (size_t pos = 0, reports = 0; pos < in.size() && reports < kExchanges; ++reports) {
        const size_t n = std::min<size_t>(in.size() - pos, in[pos] % 255 + 1);
        std::span<const uint8_t> chunk = in.subspan(pos, n);
        if (chunk[0] & 1) {
          usb.set_feature(fd, chunk);
        } else {
          report.assign(report.size(), 0);
          report[0] = 6;
          std::copy_n(chunk.begin(), std::min<size_t>(n, report.size() - 1), report.begin() + 1);
          usb.set_feature(fd, report);
        }
        report.assign(report.size(), 0);
        report[0] = 6;
        usb.get_feature(fd, report);
        pos += n;
      }
      usb.close(fd);
      break;
    }
    default: {  // bare payloads: a length byte, then that many bytes
      for (size_t pos = 0, payloads = 0; pos < in.size() && payloads < kExchanges; ++payloads) {
        const size_t n = std::min<size_t>(in[pos], in.size() - pos - 1);
        CheckReply(reader.execute(in.subspan(pos + 1, n)).payload);
        pos += n + 1;
      }
      break;
    }
  }
  return 0;
}
