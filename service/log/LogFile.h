// The operating log: one UTF-8 file per program start, named after the start
// day ("yyyymmdd.LOG" in the data folder). Each entry is the 20-character time
// prefix "yyyy-mm-dd hh:nn:ss ", the message as given, then CR LF, appended in
// one write under a lock. The file stays open between entries; before each
// one a look at the name tells whether the file was moved or removed (a copy
// taken away), and then a new one is started under the name. Failures never
// reach the caller:
// an entry that cannot be written whole (disk full, folder read-only) is taken
// back out of the file, the failure is said once on standard error, and the
// first entry written again is preceded by one naming how many were lost.
// Under systemd (JOURNAL_STREAM set) every entry also goes to standard error,
// which the unit hands to the journal.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace vexa {

class LogFile {
 public:
  // The file name is fixed from clock.now() here; the clock is kept for the
  // time prefix of every entry and must outlive the log.
  // `mirrorFd` >= 0 also receives each entry (without the time prefix, LF
  // line ends); by default standard error under systemd, else none.
  LogFile(const std::filesystem::path &folder, Clock &clock, int mirrorFd = journalMirror());
  ~LogFile();
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;

  static int journalMirror();

  void writeLog(std::string_view message) noexcept;
  // The message as it is, then, when `reason` is not empty, an entry of its
  // own right after it: kReasonPrefix + reason. A program reading the log
  // finds each message unchanged; a person finds why on the next line.
  void writeLog(std::string_view message, std::string_view reason) noexcept;
  static constexpr std::string_view kReasonPrefix = "原因:";
  const std::filesystem::path &fileName() const { return fileName_; }

  // "yyyy-mm-dd hh:nn:ss " for t (20 characters).
  static std::string timePrefix(const LocalTime &t);

  // How entries reach the file (write(2) by default; tests stand in a full
  // disk) and where a failure is said (standard error by default).
  using Writer = std::function<ssize_t(int fd, const void *data, size_t size)>;
  void setWriter(Writer writer, int reportFd = 2);

 private:
  void writeEntry(std::string_view message);  // the lock held
  bool appendEntry(std::string_view entry, int &error);
  // The open file, still the one the name leads to, or -1 with errno set.
  int currentFile();
  void closeFile();
  std::filesystem::path fileName_;
  Clock &clock_;
  const int mirrorFd_;
  std::mutex mutex_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  Writer writer_;
  int reportFd_ = 2;
  size_t lost_ = 0;  // entries not written since the last one that was
  int lostError_ = 0;
};

}  // namespace vexa
