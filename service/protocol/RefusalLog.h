// Log lines for refused connections and requests, bounded so that clients
// knocking again and again cannot fill the disk: one line a minute per
// address, and at most kLinesPerMinute lines a minute in all; what that
// leaves out is counted in one line when the next minute's first refusal
// comes.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace vexa {

class LogFile;

class RefusalLog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr auto kInterval = std::chrono::minutes(1);
  static constexpr int kLinesPerMinute = 30;

  explicit RefusalLog(LogFile &log) : log_(log) {}
  // `why` + `peer`, unless bounded out as above.
  void note(uint32_t address, std::string_view why, std::string_view peer, TimePoint now);

 private:
  LogFile &log_;
  std::unordered_map<uint32_t, TimePoint> lastLogged_;
  TimePoint minuteStart_{};
  int linesThisMinute_ = 0;
  uint64_t leftOut_ = 0;
};

}  // namespace vexa
