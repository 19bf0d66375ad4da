// Build-time generator of the LCD font tables (fonts/lcd_fonts.h) from GNU
// Unifont's .hex file: printable ASCII for the single-byte font, and each
// GB2312 code mapped to Unicode (text/gb_text.h, the one conversion of the
// tree) for the double-byte font. Glyphs Unifont draws 8 wide are centred in the 16-wide cell.
//
//   vexdrv_font_gen /usr/share/unifont/unifont.hex lcd_font_tables.cpp
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lcd_fonts.h"
#include "text/gb_text.h"

namespace {

struct Glyph {
  int width = 0;                   // 8 or 16
  std::array<uint8_t, 32> bits{};  // 16 bytes (width 8) or 32 bytes (width 16), row by row
};
using Font = std::unordered_map<uint32_t, Glyph>;

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lines "XXXX:" then 32 (8 wide) or 64 (16 wide) hex digits.
bool load_unifont(const char *path, Font &font) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  size_t lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    const uint32_t code = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
    const std::string digits = line.substr(colon + 1);
    if (digits.size() != 32 && digits.size() != 64) {
      std::cerr << path << ":" << lineno << ": unexpected glyph length " << digits.size() << "\n";
      return false;
    }
    Glyph g;
    g.width = digits.size() == 32 ? 8 : 16;
    for (size_t i = 0; i < digits.size(); i += 2) {
      const int hi = hex_nibble(digits[i]), lo = hex_nibble(digits[i + 1]);
      if (hi < 0 || lo < 0) {
        std::cerr << path << ":" << lineno << ": bad hex digit\n";
        return false;
      }
      g.bits[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    font[code] = g;
  }
  return true;
}

void write_table(std::ostream &out, const char *name, const char *size, const std::vector<uint8_t> &bytes,
                 size_t per_line) {
  out << "const uint8_t " << name << "[" << size << "] = {\n";
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "0x%02X,", bytes[i]);
    out << buf << ((i + 1) % per_line == 0 ? "\n" : "");
  }
  out << "};\n\n";
}

// Printable ASCII, each glyph as Unifont draws it 8 wide.
bool draw_single_byte(const Font &unifont, std::vector<uint8_t> &single, const char *program) {
  namespace f = vexdrv::fonts;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) {
    const auto it = unifont.find(c);
    if (it == unifont.end() || it->second.width != 8) {
      std::cerr << program << ": no 8-wide glyph for ASCII " << c << "\n";
      return false;
    }
    std::copy_n(it->second.bits.begin(), f::kSingleByteGlyph, single.begin() + c * f::kSingleByteGlyph);
  }
  return true;
}

// One 16x16 cell from a Unifont glyph; an 8-wide glyph is centred (columns 4-11).
void draw_cell(const Glyph &g, uint8_t *dst) {
  for (int row = 0; row < 16; ++row) {
    if (g.width == 16) {
      dst[2 * row] = g.bits[2 * row];
      dst[2 * row + 1] = g.bits[2 * row + 1];
    } else {
      dst[2 * row] = static_cast<uint8_t>(g.bits[row] >> 4);
      dst[2 * row + 1] = static_cast<uint8_t>(g.bits[row] << 4);
    }
  }
}

struct GbCounts {
  size_t assigned = 0, drawn = 0, missing = 0;
};

// Every assigned GB2312 code drawn in its cell; codes Unifont lacks stay blank.
GbCounts draw_gb2312(const Font &unifont, std::vector<uint8_t> &gb) {
  namespace f = vexdrv::fonts;
  GbCounts counts;
  for (int region = 1; region <= f::kGbRegions; ++region) {
    for (int position = 1; position <= f::kGbPositions; ++position) {
      const auto code = vexdrv::text::gb2312_char(static_cast<uint8_t>(0xA0 + region),
                                                  static_cast<uint8_t>(0xA0 + position));
      if (!code) continue;
      ++counts.assigned;
      const auto it = unifont.find(*code);
      if (it == unifont.end()) {
        ++counts.missing;
        continue;
      }
      draw_cell(it->second, gb.data() + ((region - 1) * f::kGbPositions + (position - 1)) * f::kGbGlyph);
      ++counts.drawn;
    }
  }
  return counts;
}

}  // namespace

int main(int argc, char **argv) {
  namespace f = vexdrv::fonts;
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " UNIFONT_HEX OUTPUT_CPP\n";
    return 2;
  }
  Font unifont;
  if (!load_unifont(argv[1], unifont)) {
    std::cerr << argv[0] << ": cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<uint8_t> single(f::kSingleByteSize, 0);
  if (!draw_single_byte(unifont, single, argv[0])) return 1;
  if (!vexdrv::text::GbEncoder(vexdrv::text::CodePage::gb2312).ok()) {
    std::cerr << argv[0] << ": iconv has no GB2312 converter\n";
    return 1;
  }
  std::vector<uint8_t> gb(f::kGb2312Size, 0);
  const GbCounts counts = draw_gb2312(unifont, gb);

  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated by vexdrv_font_gen from GNU Unifont (" << argv[1] << "); do not edit.\n"
      << "#include \"fonts/lcd_fonts.h\"\n\nnamespace vexdrv::fonts {\n\n";
  write_table(out, "kSingleByte", "kSingleByteSize", single, 16);
  write_table(out, "kGb2312", "kGb2312Size", gb, 32);
  out << "}  // namespace vexdrv::fonts\n";
  out.close();
  if (!out) {
    std::cerr << argv[0] << ": cannot write " << argv[2] << "\n";
    return 1;
  }
  std::cout << "LCD fonts: " << counts.assigned << " GB2312 codes, " << counts.drawn << " drawn, "
            << counts.missing << " without a Unifont glyph (blank)\n";
  return 0;
}
