// LCD text display: the text is drawn into cells on the host and sent with
// one class 0x00 command.
#include <array>
#include <cstring>

#include "device/lcd_cells.h"
#include "link/exchange.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace {

using namespace vexdrv;

constexpr size_t kHeader = 6;
constexpr size_t kReplyArea = 100;  // the LCD commands bring no reply data

int16_t send(int32_t handle, std::span<const uint8_t> payload) {
  return exchange_status<kReplyArea>(handle, payload);
}

// A text never reaches past cell 15.
bool fits(int16_t column, int16_t length) {
  // Column 14 leaves room for 2 bytes; column 15 is refused even for an empty text. Rejecting
  // negative lengths here is what makes the callers' casts to size_t valid.
  return column >= 0 && column <= 14 && length >= 0 && length <= 16 - column;
}

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL lcd_display_string(int32_t handle, int16_t row, int16_t column, int16_t length,
                                                  const uint8_t *text) {
  if (row < 0 || row > 3 || !fits(column, length) || (length > 0 && text == nullptr)) return RS_BAD_ARGUMENT;
  // Sized for a full line: 6 header bytes plus 16 cells of 16 bytes. The drawn cells follow the
  // header directly.
  std::array<uint8_t, kHeader + lcd::kMaxCells * lcd::kCellBytes> payload{
      0x00, 0x0C, 0x00, 0x00, static_cast<uint8_t>(row), static_cast<uint8_t>(column)};
  const size_t n = static_cast<size_t>(length);
  // One cell per text byte, so 3 bytes of text give 48 bytes of cells and a 54-byte payload; an
  // empty text sends the header alone.
  const size_t cells = lcd::render_text({text, n}, std::span(payload).subspan(kHeader, n * lcd::kCellBytes));
  return send(handle, std::span(payload).first(kHeader + cells * lcd::kCellBytes));
}

VEXDRV_API int16_t VEXDRV_CALL lcd_clear(int32_t handle) {
  static constexpr uint8_t kClear[] = {0x00, 0x0D, 0x00};
  return send(handle, kClear);
}

VEXDRV_API int16_t VEXDRV_CALL vexdrv_lcd_render(int16_t column, int16_t length, const uint8_t *text,
                                                 uint8_t *cells, int32_t cells_size) {
  // column only limits the length here; drawing starts at the first cell of the buffer whatever
  // its value.
  if (!fits(column, length)) return RS_BAD_ARGUMENT;
  const size_t n = static_cast<size_t>(length);
  if (n > 0 && (text == nullptr || cells == nullptr)) return RS_BAD_ARGUMENT;
  // The sign is tested before the cast, as a negative size would turn into a huge one and pass.
  // Length 3 needs 48 bytes; any beyond that stay untouched.
  if (cells_size < 0 || static_cast<size_t>(cells_size) < n * lcd::kCellBytes) return RS_BAD_ARGUMENT;
  lcd::render_text({text, n}, {cells, n * lcd::kCellBytes});
  return RS_OK;
}

}  // extern "C"
