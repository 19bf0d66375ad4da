// Text on the reader's display: UTF-8 in, GB2312 to the library.
#include <cerrno>
#include <string>

#include "commands.h"
#include "text/gb_text.h"
#include "vexdrv.h"

namespace vexctl {

namespace {

constexpr int kCells = 16;

// The text in GB2312; refuses it naming every character the display lacks.
std::string to_gb2312(std::string_view text) {
  vexdrv::text::GbEncoder encoder(vexdrv::text::CodePage::gb2312);
  if (!encoder.ok())
    throw ToolError(kExitLocal, "NO_CONVERSION", "the C library has no UTF-8 to GB2312 conversion (iconv)");
  std::string out, refused;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t n = vexdrv::text::decode_utf8(text, i, c);
    if (n == 0)
      throw ToolError(kExitLocal, "TEXT_CONVERSION", "text: not UTF-8 at byte " + std::to_string(i + 1));
    const std::string_view ch = text.substr(i, n);
    i += n;
    // The display draws no control character.
    const std::string code = c >= 0x20 && c != 0x7F ? encoder.code(c) : std::string();
    if (code.empty()) {
      const std::string shown = c < 0x20 ? "control character" : "\"" + std::string(ch) + "\"";
      if (refused.find(shown) == std::string::npos) refused += (refused.empty() ? "" : ", ") + shown;
    }
    out += code;
  }
  if (!refused.empty())
    throw ToolError(kExitLocal, "TEXT_CONVERSION", "text: the display cannot show " + refused);
  return out;
}

}  // namespace

Result run_lcd(Context &c) {
  const std::string_view action = action_of(c.args, {"text", "clear"});
  if (action == "clear") {
    c.args.at_most(1);
    if (int16_t s = lcd_clear(c.session.handle())) return {s, "clearing the display", "lcd_clear"};
    return {};
  }
  c.args.at_most(2);
  const auto row = static_cast<int16_t>(parse_number(c.args.value("row", "0"), "--row", 0, 3));
  const auto column = static_cast<int16_t>(parse_number(c.args.value("column", "0"), "--column", 0, 14));
  const std::string bytes = to_gb2312(c.args.at(1, "text"));
  // Checked after conversion, since the width is known only then. From column 10 there are 6
  // cells: three Chinese characters fit, and one more letter makes 7 and is refused.
  if (bytes.size() > static_cast<size_t>(kCells - column))
    throw UsageError("text: " + std::to_string(bytes.size()) + " cells, only " +
                     std::to_string(kCells - column) + " fit from column " + std::to_string(column) +
                     " (a Chinese character takes two)");
  if (int16_t s = lcd_display_string(c.session.handle(), row, column, static_cast<int16_t>(bytes.size()),
                                     reinterpret_cast<const uint8_t *>(bytes.data())))
    return {s, "showing the text on the display", "lcd_display_string"};
  c.out.number("row", row);
  c.out.number("column", column);
  c.out.number("cells", static_cast<int64_t>(bytes.size()));
  c.out.hex("gb2312",
            std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  return {};
}

}  // namespace vexctl
