/*
 * Keeps the reader's picture as one byte per pixel and turns it into text, PBM or PNG. show()
 * checks a whole command before it touches the pixel array, and the exporters only read that
 * array. Both image formats share packed_rows(), which takes the bit polarity and PNG's filter
 * byte as switches, and save() picks one of them by file extension.
 */
#include "sim/lcd.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>

namespace vexsim {

CardReply Lcd::show(std::span<const uint8_t> p) {
  // 00 row column, then whole cells.
  if (p.size() < 3 || (p.size() - 3) % 16 != 0) return CardReply::fail(sw::kBadLength);
  const int row = p[1], column = p[2];
  const size_t cells = (p.size() - 3) / 16;
  // Cells never wrap into the next row: column 14 with 2 cells fits (16), with 3 it is refused and
  // nothing is drawn. Zero cells pass and change nothing.
  if (p[0] != 0 || row >= kRows || column >= kCells || column + cells > size_t{kCells})
    return CardReply::fail(sw::kBadParameter);
  for (size_t c = 0; c < cells; ++c) {
    const uint8_t *cell = p.data() + 3 + 16 * c;
    const int x0 = (column + static_cast<int>(c)) * 8, y0 = row * 16;
    for (int band = 0; band < 2; ++band)
      for (int col = 0; col < 8; ++col) {
        // The lower band's columns follow the upper band's eight, so its column 3 is byte 11 of
        // the cell.
        const uint8_t b = cell[band * 8 + col];
        for (int r = 0; r < 8; ++r)
          pixels_[static_cast<size_t>((y0 + band * 8 + r) * kWidth + x0 + col)] = (b >> (7 - r)) & 1;
      }
  }
  return CardReply::ok();
}

bool Lcd::blank() const {
  return std::all_of(pixels_.begin(), pixels_.end(), [](uint8_t v) { return v == 0; });
}

std::string Lcd::text_art() const {
  // Built in place: the control socket's `lcd` asks for it often.
  constexpr size_t kLine = kWidth + 3;  // frame, pixels, frame, newline
  // Filling with '-' first leaves the edge lines needing only corners and a newline.
  std::string out(kLine * (kHeight + 2), '-');
  for (size_t line = 0; line < kHeight + 2; ++line) {
    char *p = out.data() + line * kLine;
    const bool edge = line == 0 || line == kHeight + 1;
    p[0] = p[kWidth + 1] = edge ? '+' : '|';
    p[kWidth + 2] = '\n';
    if (edge) continue;
    const uint8_t *row = pixels_.data() + (line - 1) * kWidth;
    for (size_t x = 0; x < kWidth; ++x) p[x + 1] = row[x] ? '#' : '.';
  }
  return out;
}

namespace {
// Rows packed 8 pixels a byte, MSB leftmost; `lit_bit` is the bit value of a lit pixel.
Bytes packed_rows(const Lcd &lcd, bool lit_bit, bool filter_byte) {
  Bytes out;
  for (int y = 0; y < Lcd::kHeight; ++y) {
    // PNG wants a filter type before each scanline; 0 means unfiltered. A row is then 17 bytes
    // instead of 16.
    if (filter_byte) out.push_back(0);
    for (int x = 0; x < Lcd::kWidth; x += 8) {
      uint8_t b = 0;
      // With only the leftmost of eight pixels lit, the byte is 80 when lit_bit is true and 7F
      // when it is false.
      for (int i = 0; i < 8; ++i)
        if (lcd.pixel(x + i, y) == lit_bit) b |= static_cast<uint8_t>(0x80 >> i);
      out.push_back(b);
    }
  }
  return out;
}

void put32(Bytes &out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(Bytes &out, const char *type, const Bytes &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  // The length field counts the data alone, while the CRC covers type and data, so its start is
  // marked after the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}
}  // namespace

std::string Lcd::pbm() const {
  std::string out = "P4\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
  const Bytes rows = packed_rows(*this, true, false);  // PBM: 1 = black
  out.append(rows.begin(), rows.end());
  return out;
}

Bytes Lcd::png() const {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, kWidth);
  put32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1-bit greyscale, no interlace
  chunk(out, "IHDR", ihdr);
  const Bytes raw = packed_rows(*this, false, true);  // greyscale: 0 = black = lit
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(size);
  // size goes in as the buffer's capacity and comes back as the bytes really written, hence the
  // resize after it.
  compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(size);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

bool Lcd::save(const std::string &path) const {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
    const Bytes b = png();
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  } else {
    f << pbm();
  }
  return static_cast<bool>(f);
}

}  // namespace vexsim
