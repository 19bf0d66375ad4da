// How the Demo's dialogs read their fields: decimal numbers the way the
// dialogs always have (leading digits after an optional sign, anything else
// 0), hex fields through the library's asc_hex, and white space removed
// anywhere in key and data texts.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexa::demo {

// Leading decimal digits after optional white space and sign; 0 when the
// text does not start with a number; clamped to the 32-bit range.
int32_t leadingNumber(const QString &text);
// The same for a field that must not be empty: nullopt when the trimmed text is.
std::optional<int32_t> decimalField(const QString &text);

QString withoutWhiteSpace(const QString &text);

// Exactly `count` bytes from the first 2 * count hex digits (asc_hex); nullopt
// for too few digits or an illegal character.
std::optional<QByteArray> hexBytes(const QString &text, uint32_t count);
// Upper-case hex text, two digits a byte (hex_asc).
QString hexText(const QByteArray &bytes);
QString hexText(const uint8_t *bytes, size_t count);
// Card memory as the dialogs show it: "%02x " a byte.
QString byteText(const uint8_t *bytes, size_t count);

}  // namespace vexa::demo

namespace vexa::demo {

// Text the reader sends (version, serial number): GBK, as the reader's own
// texts are; plain ASCII in practice. Stops at the first NUL.
QString readerText(const char *bytes, size_t size);

}  // namespace vexa::demo
