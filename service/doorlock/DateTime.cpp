#include "doorlock/DateTime.h"

#include <cmath>
#include <cstdio>

namespace vexa {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr void CivilFromDays(int64_t z, int &year, int &month, int &day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

constexpr int64_t kEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Small cursor over the text; every reader consumes only on success.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void SkipBlanks() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  bool AtBlank() const { return pos_ < s_.size() && IsSpace(s_[pos_]); }
  bool AtEnd() const { return pos_ == s_.size(); }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // Between min_digits and max_digits decimal digits.
  bool Number(int min_digits, int max_digits, int &out) {
    int n = 0;
    int v = 0;
    while (n < max_digits && pos_ + n < s_.size() && s_[pos_ + n] >= '0' && s_[pos_ + n] <= '9') {
      v = v * 10 + (s_[pos_ + n] - '0');
      ++n;
    }
    if (n < min_digits) return false;
    if (pos_ + n < s_.size() && s_[pos_ + n] >= '0' && s_[pos_ + n] <= '9') return false;
    pos_ += n;
    out = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::optional<TDateTime> Parse(std::string_view text, bool stored) {
  Scanner sc(text);
  TLocalTime p;
  sc.SkipBlanks();
  if (!sc.Number(4, 4, p.Year) || !sc.Take('-') || !sc.Number(stored ? 2 : 1, 2, p.Month) || !sc.Take('-') ||
      !sc.Number(stored ? 2 : 1, 2, p.Day))
    return std::nullopt;
  if (!sc.AtBlank()) return std::nullopt;
  sc.SkipBlanks();
  if (!sc.Number(stored ? 2 : 1, 2, p.Hour) || !sc.Take(':') || !sc.Number(2, 2, p.Minute)) return std::nullopt;
  if (sc.Take(':')) {
    if (!sc.Number(2, 2, p.Second)) return std::nullopt;
    if (stored && sc.Take('.') && !sc.Number(3, 3, p.Millisecond)) return std::nullopt;
  }
  sc.SkipBlanks();
  if (!sc.AtEnd()) return std::nullopt;
  return EncodeDateTime(p);
}

}  // namespace

std::optional<TDateTime> EncodeDateTime(const TLocalTime &p) {
  if (p.Year < kMinYear || p.Year > kMaxYear || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
      p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
    return std::nullopt;
  const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) - kEpoch;
  const int64_t ms = ((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000LL + p.Millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

std::optional<TLocalTime> DecodeDateTime(TDateTime t) {
  if (!std::isfinite(t)) return std::nullopt;
  // Outside these bounds the value is no readable date anyway; checking first
  // keeps the conversion to an integer defined.
  if (t < 0 || t > 3'000'000) return std::nullopt;
  const int64_t total_ms = std::llround(t * kMsPerDay);
  const int64_t days = total_ms / kMsPerDay;
  int64_t ms = total_ms % kMsPerDay;
  TLocalTime p;
  CivilFromDays(days + kEpoch, p.Year, p.Month, p.Day);
  if (p.Year < kMinYear || p.Year > kMaxYear) return std::nullopt;
  p.Millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime AddMinutes(TDateTime t, int64_t minutes) {
  return (t * 1440 + static_cast<double>(minutes)) / 1440;
}

std::optional<TDateTime> ParseDateTime(std::string_view text) { return Parse(text, false); }

std::optional<TDateTime> ParseStoredDateTime(std::string_view text) { return Parse(text, true); }

std::optional<std::string> FormatDateTime(TDateTime t) {
  const auto p = DecodeDateTime(t);
  if (!p) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p->Year, p->Month, p->Day, p->Hour, p->Minute,
                p->Second);
  return std::string(buf);
}

std::optional<std::string> FormatStoredDateTime(TDateTime t) {
  const auto p = DecodeDateTime(t);
  if (!p) return std::nullopt;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p->Year, p->Month, p->Day, p->Hour,
                p->Minute, p->Second, p->Millisecond);
  return std::string(buf);
}

}  // namespace vexa
