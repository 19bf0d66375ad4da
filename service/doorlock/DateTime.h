// Date-times of the door-lock interface: whole days since 1899-12-30 plus the
// time of day as fraction, so one minute is 1/1440. Devices and the record
// store receive this representation.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace vexa {

using DateTime = double;

// Readable years; 0 stays free as "no time" (record store) and every value is
// positive, where the fraction is plainly the time of day.
inline constexpr int kMinYear = 1900;
inline constexpr int kMaxYear = 9999;

// nullopt for a date that is not in the calendar (2010-02-30 is not rolled
// over to March) or a field out of range.
std::optional<DateTime> encodeDateTime(const LocalTime &p);

// Fields of a value, rounded to the millisecond; nullopt outside the readable
// years or for a value that is not finite.
std::optional<LocalTime> decodeDateTime(DateTime t);

// (t * 1440 + minutes) / 1440.
DateTime addMinutes(DateTime t, int64_t minutes);

// The process format for requests: "yyyy-MM-dd hh:mm" or "yyyy-MM-dd hh:mm:ss"
// (month, day, hour, minute and second may have one digit). Blanks around the whole and
// between date and time are allowed; nothing else.
std::optional<DateTime> parseDateTime(std::string_view text);

// "yyyy-MM-dd hh:mm:ss.zzz" as stored, also accepted without ".zzz".
std::optional<DateTime> parseStoredDateTime(std::string_view text);

// "yyyy-MM-dd hh:mm:ss" and "yyyy-MM-dd hh:mm:ss.zzz"; nullopt when the value
// does not decode.
std::optional<std::string> formatDateTime(DateTime t);
std::optional<std::string> formatStoredDateTime(DateTime t);

}  // namespace vexa
