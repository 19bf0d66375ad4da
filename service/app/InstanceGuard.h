// One VexaMember per data folder: an exclusive lock on a file there, held for
// the life of the process (the kernel drops it when the process ends).
#pragma once
#include <filesystem>

namespace vexa {

class InstanceGuard {
 public:
  enum class State { Acquired, AlreadyRunning, Failed };
  explicit InstanceGuard(const std::filesystem::path &dataDir);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard &) = delete;
  InstanceGuard &operator=(const InstanceGuard &) = delete;
  State state() const { return state_; }
  // Whether a VexaMember holds the folder now; only looks (creates nothing,
  // takes no lock beyond the moment of asking).
  static bool heldByAnother(const std::filesystem::path &dataDir);

  static constexpr const char *kLockFile = "VexaMember.lock";

 private:
  int fd_ = -1;
  State state_ = State::Failed;
};

}  // namespace vexa
