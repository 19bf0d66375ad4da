// Control lines and card images are outside input to vexsim: neither may
// crash it. First byte: 0 control lines (the first 64), 1 Mifare image, 2 CPU card image,
// 3 COS image. Every control answer is its text lines, then "ok", or one
// "error: ..." line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/cards/mifare_classic.h"
#include "sim/cards/rf_cpu_card.h"
#include "sim/control.h"
#include "sim/mini_cos.h"
#include "sim/virtual_reader.h"

namespace {

void CheckAnswer(const std::string &a) {
  const bool ok = a == "ok\n" || a.ends_with("\nok\n");
  const bool error = a.starts_with("error: ") && a.ends_with("\n") && a.find('\n') == a.size() - 1;
  if (!ok && !error) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] & 0x03) {
    case 0: {
      vexsim::VirtualReader reader;
      vexsim::Control control(reader);
      control.allow_files = false;  // the fuzzer must not write files
      CheckAnswer(control.command("place mifare1k"));
      std::string_view text(reinterpret_cast<const char *>(in.data()), in.size());
      // A bounded session: enough commands for any state the control can
      // reach, without an input of thousands of `lcd` lines (8 KB of text
      // each) costing the run as much as a thousand inputs.
      for (int lines = 0; lines < 64 && !text.empty(); ++lines) {
        const size_t nl = text.find('\n');
        CheckAnswer(control.command(text.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
      }
      break;
    }
    case 1: {
      vexsim::MifareClassic card(vexsim::MifareClassic::Size::k1K, {1, 2, 3, 4});
      if (card.load_image(in)) card.describe();
      break;
    }
    case 2: {
      vexsim::RfCpuCard card({1, 2, 3, 4});
      if (card.load_image(in)) card.describe();
      break;
    }
    default: {
      vexsim::MiniCos cos;
      if (cos.load(in)) {
        cos.describe();
        cos.apdu(std::span<const uint8_t>(in.data(), std::min<size_t>(in.size(), 40)));
      }
      break;
    }
  }
  return 0;
}
