// Per-room exclusion: while one request works on a room's stored time (read,
// issue, write back) another request for the same room waits; other rooms go on.
#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vexa {

class RoomLocks {
 public:
  class Guard {
   public:
    Guard(RoomLocks &owner, std::string room) : owner_(&owner), room_(std::move(room)) {}
    Guard(Guard &&o) noexcept : owner_(o.owner_), room_(std::move(o.room_)) { o.owner_ = nullptr; }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    Guard &operator=(Guard &&) = delete;
    ~Guard() {
      if (owner_) owner_->release(room_);
    }

   private:
    RoomLocks *owner_;
    std::string room_;
  };

  Guard lock(std::string_view room) {
    std::unique_lock lock(mu_);
    std::string key(room);
    ++waiting_[key];
    cv_.wait(lock, [&] { return !busy_.contains(key); });
    if (--waiting_[key] == 0) waiting_.erase(key);
    busy_.insert(key);
    return Guard(*this, std::move(key));
  }

  // Requests waiting for `room` to be free.
  int waiting(std::string_view room) {
    std::lock_guard lock(mu_);
    const auto it = waiting_.find(room);
    return it == waiting_.end() ? 0 : it->second;
  }

 private:
  void release(const std::string &room) {
    {
      std::lock_guard lock(mu_);
      busy_.erase(room);
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string, std::less<>> busy_;
  std::map<std::string, int, std::less<>> waiting_;
};

}  // namespace vexa
