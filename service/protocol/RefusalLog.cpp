/*
 * Passes each refusal through two bounds: a repeat from an address logged less than a minute ago
 * is dropped uncounted, while a line over the shared limit is counted in leftOut_.
 */
#include "protocol/RefusalLog.h"

#include <string>

#include "log/LogFile.h"

namespace vexa {

namespace {
constexpr size_t kAddressesKept = 4096;
}

void RefusalLog::note(uint32_t address, std::string_view why, std::string_view peer, TimePoint now) {
  const auto it = lastLogged_.find(address);
  if (it != lastLogged_.end() && now - it->second < kInterval) return;
  if (linesThisMinute_ == 0 || now - minuteStart_ >= kInterval) {
    if (leftOut_ > 0) log_.writeLog("前一分钟另有" + std::to_string(leftOut_) + "次拒绝未逐条记录");
    minuteStart_ = now;
    linesThisMinute_ = 0;
    leftOut_ = 0;
  }
  if (linesThisMinute_ >= kLinesPerMinute) {
    // lastLogged_ is left alone here, so the address can still get its line in the next minute.
    ++leftOut_;
    return;
  }
  ++linesThisMinute_;
  lastLogged_[address] = now;
  if (lastLogged_.size() > kAddressesKept)
    std::erase_if(lastLogged_, [&](const auto &e) { return now - e.second >= kInterval; });
  log_.writeLog(std::string(why) + std::string(peer));
}

}  // namespace vexa
