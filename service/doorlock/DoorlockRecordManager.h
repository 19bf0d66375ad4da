// The door-lock interface's own records in Client.db: each room's last
// regular card start time (T_Room) and a journal of issued cards
// (T_IssueCardRecord). Every database failure is logged and swallowed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "doorlock/DateTime.h"
#include "doorlock/RoomLocks.h"
#include "log/LogFile.h"

namespace vexa {

class SqliteDb;

struct IssueCardRecord {
  std::string registerId;
  std::string cardNo;
  std::string roomNo;
  int32_t cardType = 1;
  DateTime lastCheckInTime = 0;
  DateTime checkInTime = 0;
  DateTime checkOutTime = 0;
  bool isCopy = false;
  std::string guestName;
  DateTime opratingTime = 0;
};

class DoorlockRecordManager {
 public:
  // Opens the database file, creating it and its tables when missing; a
  // failure is logged once and leaves a store whose operations fail.
  DoorlockRecordManager(const std::filesystem::path &dbFile, LogFile &log);
  ~DoorlockRecordManager();
  DoorlockRecordManager(const DoorlockRecordManager &) = delete;
  DoorlockRecordManager &operator=(const DoorlockRecordManager &) = delete;

  // 0 when the room has no row or the lookup fails.
  DateTime getLastCheckInTime(std::string_view roomNo);
  // The same, telling the two apart: 0 for no row, nothing when the lookup
  // failed (logged).
  std::optional<DateTime> lookupLastCheckInTime(std::string_view roomNo);
  // Whether a write would go through now: takes the write lock, waiting at
  // most the busy timeout for another program holding it, and lets it go.
  // False (logged) when it cannot.
  bool checkWritable();
  // Adds the room when no row changes.
  void updateLastCheckInTime(std::string_view roomNo, DateTime time);
  void insertRoom(std::string_view roomNo, DateTime time);
  void addIssueCardRecord(const IssueCardRecord &record);

  bool isOpen() const { return db_ != nullptr; }

  // Held by a request across read, issue and write-back of one room's time.
  RoomLocks::Guard lockRoom(std::string_view roomNo) { return roomLocks_.lock(roomNo); }
  int waitingForRoom(std::string_view roomNo) { return roomLocks_.waiting(roomNo); }

 private:
  template <typename F>
  bool guarded(F &&op);
  void insertRoomLocked(std::string_view roomNo, DateTime time);

  LogFile &log_;
  std::mutex mu_;  // one operation at a time
  std::unique_ptr<SqliteDb> db_;
  std::string openError_;
  RoomLocks roomLocks_;
};

}  // namespace vexa
