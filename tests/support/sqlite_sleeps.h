// SQLite's busy timeout runs on the sleeps its VFS is asked for: the default
// busy handler adds up what it asked to sleep and gives up at the timeout.
// SqliteSleeps wraps the default VFS so that, while a Counted lives, those
// sleeps are counted instead of slept. A store locked by another program then
// waits out its whole 5 s busy timeout at once, and the count shows it did.
// Connections opened before instance() was first called keep sleeping.
//
//   vexa_test::SqliteSleeps::instance();        // before the store is opened
//   vexa_test::SqliteSleeps::Counted busy;      // while the lock is held
//   ... a write that fails on the lock ...
//   EXPECT_GE(busy.sleptMs(), 5000u);
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace vexa_test {

class SqliteSleeps {
 public:
  static SqliteSleeps &instance() {
    static SqliteSleeps sleeps;
    return sleeps;
  }

  class Counted {
   public:
    Counted() {
      instance().sleptUs_ = 0;
      instance().counting_ = true;
    }
    ~Counted() { instance().counting_ = false; }
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;
    uint64_t sleptMs() const { return instance().sleptUs_ / 1000; }
  };

 private:
  SqliteSleeps() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
    // The system VFS's own methods and data; only the sleep is ours.
    vfs_.zName = "vexa-test-counted-sleeps";
    vfs_.xSleep = &sleep;
    sqlite3_vfs_register(&vfs_, 1);
  }
  static int sleep(sqlite3_vfs *, int microseconds) {
    SqliteSleeps &s = instance();
    if (!s.counting_) return s.base_->xSleep(s.base_, microseconds);
    s.sleptUs_ += static_cast<uint64_t>(microseconds);
    return microseconds;
  }

  sqlite3_vfs *base_;
  sqlite3_vfs vfs_;
  std::atomic<bool> counting_{false};
  std::atomic<uint64_t> sleptUs_{0};
};

}  // namespace vexa_test
