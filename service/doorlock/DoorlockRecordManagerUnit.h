// The door-lock interface's own records in Client.db: each room's last
// regular card start time (T_Room) and a journal of issued cards
// (T_IssueCardRecord). Every database failure is logged and swallowed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "doorlock/DateTime.h"
#include "doorlock/RoomLocks.h"
#include "log/LogFileUnit.h"

namespace vexa {

class SqliteDb;

struct TIssueCardRecord {
  std::string RegisterId;
  std::string CardNo;
  std::string RoomNo;
  int32_t CardType = 1;
  TDateTime LastCheckInTime = 0;
  TDateTime CheckInTime = 0;
  TDateTime CheckOutTime = 0;
  bool IsCopy = false;
  std::string GuestName;
  TDateTime OpratingTime = 0;
};

class TDoorlockRecordManager {
 public:
  // Opens the database file, creating it and its tables when missing; a
  // failure is logged once and leaves a store whose operations fail.
  TDoorlockRecordManager(const std::filesystem::path &db_file, TLogFile &log);
  ~TDoorlockRecordManager();
  TDoorlockRecordManager(const TDoorlockRecordManager &) = delete;
  TDoorlockRecordManager &operator=(const TDoorlockRecordManager &) = delete;

  // 0 when the room has no row or the lookup fails.
  TDateTime GetLastCheckInTime(std::string_view room_no);
  // Adds the room when no row changes.
  void UpdateLastCheckInTime(std::string_view room_no, TDateTime time);
  void InsertRoom(std::string_view room_no, TDateTime time);
  void AddIssueCardRecord(const TIssueCardRecord &record);

  bool IsOpen() const { return db_ != nullptr; }

  // Held by a request across read, issue and write-back of one room's time.
  RoomLocks::Guard LockRoom(std::string_view room_no) { return room_locks_.Lock(room_no); }

 private:
  template <typename F>
  void Guarded(F &&op);
  void InsertRoomLocked(std::string_view room_no, TDateTime time);

  TLogFile &log_;
  std::mutex mu_;  // one operation at a time
  std::unique_ptr<SqliteDb> db_;
  std::string open_error_;
  RoomLocks room_locks_;
};

}  // namespace vexa
