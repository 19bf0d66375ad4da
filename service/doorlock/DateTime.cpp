/*
 * Converts between calendar fields, the day-count double and text. Both text parsers share one
 * scanner-based routine and end in encodeDateTime, so the calendar is checked in one place; both
 * formatters start from decodeDateTime, so they refuse what it refuses. In between, dates pass
 * through whole days since 1970, shifted by kEpoch.
 */
#include "doorlock/DateTime.h"

#include <cmath>
#include <cstdio>

namespace vexa {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the previous year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. 30 December gives (153 * 9 + 2) / 5 + 29 = 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr void civilFromDays(int64_t z, int &year, int &month, int &day) {
  // The inverse of daysFromCivil: shifts to the same March-based origin, then peels off the
  // 400-year era, the year within it and the month.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Works out to -25569; subtracting it turns days since 1970 into days since 1899-12-30.
constexpr int64_t kEpoch = daysFromCivil(1899, 12, 30);

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so callers must have checked it to be 1-12.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Small cursor over the text; every reader consumes only on success.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void skipBlanks() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  bool atBlank() const { return pos_ < s_.size() && isSpace(s_[pos_]); }
  bool atEnd() const { return pos_ == s_.size(); }
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  // Between minDigits and maxDigits decimal digits.
  bool number(int minDigits, int maxDigits, int &out) {
    int n = 0;
    int v = 0;
    while (n < maxDigits && pos_ + n < s_.size() && s_[pos_ + n] >= '0' && s_[pos_ + n] <= '9') {
      v = v * 10 + (s_[pos_ + n] - '0');
      ++n;
    }
    if (n < minDigits) return false;
    // A digit left over means the number is too long: "20100" is no four-digit year, rather than
    // 2010 with a rest.
    if (pos_ + n < s_.size() && s_[pos_ + n] >= '0' && s_[pos_ + n] <= '9') return false;
    pos_ += n;
    out = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Stored text needs two digits per field where a request may have one: "2010-2-3 9:05" reads as a
// request but not as a stored time.
std::optional<DateTime> parse(std::string_view text, bool stored) {
  Scanner sc(text);
  LocalTime p;
  sc.skipBlanks();
  if (!sc.number(4, 4, p.year) || !sc.take('-') || !sc.number(stored ? 2 : 1, 2, p.month) || !sc.take('-') ||
      !sc.number(stored ? 2 : 1, 2, p.day))
    return std::nullopt;
  if (!sc.atBlank()) return std::nullopt;
  sc.skipBlanks();
  if (!sc.number(stored ? 2 : 1, 2, p.hour) || !sc.take(':') || !sc.number(stored ? 2 : 1, 2, p.minute))
    return std::nullopt;
  if (sc.take(':')) {
    if (!sc.number(stored ? 2 : 1, 2, p.second)) return std::nullopt;
    // Only stored text may carry a fraction, with exactly three digits. In a request the point
    // stays unread and fails the end check below.
    if (stored && sc.take('.') && !sc.number(3, 3, p.millisecond)) return std::nullopt;
  }
  sc.skipBlanks();
  if (!sc.atEnd()) return std::nullopt;
  return encodeDateTime(p);
}

}  // namespace

std::optional<DateTime> encodeDateTime(const LocalTime &p) {
  // The month test stands before daysInMonth, which short-circuiting then calls only with a valid
  // month.
  if (p.year < kMinYear || p.year > kMaxYear || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > daysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  const int64_t days =
      daysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kEpoch;
  const int64_t ms = ((p.hour * 60 + p.minute) * 60 + p.second) * 1000LL + p.millisecond;
  // 2010-02-03 12:00 is day 40212 plus 43200000 / 86400000, so 40212.5.
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

std::optional<LocalTime> decodeDateTime(DateTime t) {
  if (!std::isfinite(t)) return std::nullopt;
  // Outside these bounds the value is no readable date anyway; checking first
  // keeps the conversion to an integer defined.
  if (t < 0 || t > 3'000'000) return std::nullopt;
  // Rounds to whole milliseconds before splitting, so a value just under midnight carries into the
  // next day instead of showing a second of 60.
  const int64_t total_ms = std::llround(t * kMsPerDay);
  const int64_t days = total_ms / kMsPerDay;
  int64_t ms = total_ms % kMsPerDay;
  LocalTime p;
  civilFromDays(days + kEpoch, p.year, p.month, p.day);
  // Also rejects 0, which is 1899-12-30, so "no time" never formats as a date.
  if (p.year < kMinYear || p.year > kMaxYear) return std::nullopt;
  p.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  p.hour = static_cast<int>(ms / 60);
  return p;
}

// Negative minutes go back in time. The result is not range-checked; a value pushed out of the
// readable years shows up as nullopt when decoded.
DateTime addMinutes(DateTime t, int64_t minutes) {
  return (t * 1440 + static_cast<double>(minutes)) / 1440;
}

std::optional<DateTime> parseDateTime(std::string_view text) {
  return parse(text, false);
}

std::optional<DateTime> parseStoredDateTime(std::string_view text) {
  return parse(text, true);
}

std::optional<std::string> formatDateTime(DateTime t) {
  const auto p = decodeDateTime(t);
  if (!p) return std::nullopt;
  char buf[32];
  // The decoded milliseconds are dropped here, not rounded into the second.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p->year, p->month, p->day, p->hour,
                p->minute, p->second);
  return std::string(buf);
}

std::optional<std::string> formatStoredDateTime(DateTime t) {
  const auto p = decodeDateTime(t);
  if (!p) return std::nullopt;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p->year, p->month, p->day, p->hour,
                p->minute, p->second, p->millisecond);
  return std::string(buf);
}

}  // namespace vexa
