// Arbitrary bytes as text and as port names: the GB2312/GBK encoder refuses
// at the first byte that is not UTF-8 and gives only codes of its code page;
// a COMn name is read only when it is the name of the number it gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/gb_text.h"
#include "vexdrv_linux.h"

using vexdrv::text::CodePage;

namespace {

void check_encoding(std::string_view text, CodePage page) {
  const vexdrv::text::GbText got = vexdrv::text::encode(text, page);
  size_t i = 0;
  char32_t c = 0;
  while (i < text.size()) {
    const size_t n = vexdrv::text::decode_utf8(text, i, c);
    if (n == 0) break;
    i += n;
  }
  if ((i < text.size()) != got.malformed.has_value()) std::abort();
  if (got.malformed && *got.malformed != i) std::abort();
  if (!got.ok() && !got.bytes.empty()) std::abort();
  if (page != CodePage::gb2312 || !got.ok()) return;
  for (size_t k = 0; k < got.bytes.size();) {
    const size_t n = static_cast<uint8_t>(got.bytes[k]) < 0x80 ? 1 : 2;
    if (!vexdrv::text::is_gb2312(std::string_view(got.bytes).substr(k, n))) std::abort();
    k += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  check_encoding(text, CodePage::gb2312);
  check_encoding(text, CodePage::gbk);
  const int32_t port = vexdrv_com_port(text.c_str());
  if (port >= 0 && (port > 31 || std::string(text.c_str()) != "COM" + std::to_string(port + 1))) std::abort();
  return 0;
}
