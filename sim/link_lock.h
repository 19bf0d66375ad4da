// The lock beside a link (PATH.lock): held while a vexsim serves PATH, with
// that vexsim's pid in it, so a second one refuses the link instead of
// taking it over. An advisory lock (flock): a vexsim that was killed leaves
// the file but not the lock, and the next one takes it.
#pragma once
#include <string>

namespace vexsim {

class LinkLock {
 public:
  LinkLock() = default;
  ~LinkLock();
  LinkLock(const LinkLock &) = delete;
  LinkLock &operator=(const LinkLock &) = delete;

  // Takes the lock of `link_path`. Empty string on success, else why not
  // (another vexsim's pid, or the system's reason).
  std::string acquire(const std::string &link_path);
  const std::string &path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vexsim
