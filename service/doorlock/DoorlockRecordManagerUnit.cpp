/*
 * Stores room start times and the card journal through one SQLite connection, with a mutex held
 * for one operation at a time. Guarded() wraps the operations and reports nothing back, so callers
 * see a failed read as 0 and a failed write not at all. The wider read, issue and write-back
 * sequence is held together by the caller with LockRoom(), taken before these calls and kept
 * across them.
 */
#include "doorlock/DoorlockRecordManagerUnit.h"

#include <exception>

#include "doorlock/SqliteDb.h"

namespace vexa {
namespace {

// Date-times are stored as "yyyy-MM-dd hh:mm:ss.zzz" text: readable in any
// SQLite tool, understood by SQLite's date functions, ordered as text.
constexpr const char *kSchema =
    "create table if not exists T_Room("
    " RoomNo text not null primary key,"
    " LastCheckInTime text);"
    "create table if not exists T_IssueCardRecord("
    " RegisterId text, CardNo text, RoomNo text, CardType integer,"
    " LastCheckInTime text, CheckInTime text, CheckOutTime text,"
    " IsCopy integer, GuestName text, OpratingTime text);";

// An unformattable time becomes an exception here, which Guarded() logs; since values are bound
// before Run(), the row is then not written.
std::string StoredTime(TDateTime t) {
  auto s = FormatStoredDateTime(t);
  if (!s) throw std::runtime_error("date-time out of range: " + std::to_string(t));
  return *s;
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(const std::filesystem::path &db_file, TLogFile &log)
    : log_(log) {
  try {
    auto db = std::make_unique<SqliteDb>(db_file.string());
    // Write-ahead log: one sync per operation instead of several, and readers
    // (a backup, the sqlite3 shell) do not block the service.
    db->Execute("pragma journal_mode=wal");
    db->Execute(kSchema);
    // Handed over last, so a non-null db_ means that both the journal mode and the tables were set
    // up without error.
    db_ = std::move(db);
  } catch (const std::exception &e) {
    open_error_ = e.what();
    log_.WriteLog(open_error_);
  }
}

// Placed where SqliteDb is a complete type, as unique_ptr requires for deletion.
TDoorlockRecordManager::~TDoorlockRecordManager() = default;

// Holds mu_ for the whole of op, including the log call in the handler. Calling another guarded
// method from op would lock mu_ twice and hang.
template <typename F>
void TDoorlockRecordManager::Guarded(F &&op) {
  std::lock_guard lock(mu_);
  try {
    if (!db_) throw SqliteError(open_error_);
    op(*db_);
  } catch (const std::exception &e) {
    log_.WriteLog(e.what());
  }
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(std::string_view room_no) {
  TDateTime result = 0;
  Guarded([&](SqliteDb &db) {
    auto st = db.Prepare("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    st.Bind(":RoomNo", room_no);
    // Leaves result at 0 when the room is unknown or its time is null. For a copy, the message
    // handler takes that 0 as "no stored time", uses a start time from now and calls InsertRoom().
    if (!st.Step() || st.ColumnIsNull(0)) return;
    const std::string text = st.ColumnText(0);
    const auto t = ParseStoredDateTime(text);
    // The message carries the text and the room so that the log identifies the row; the caller
    // gets 0.
    if (!t) throw std::runtime_error("unreadable LastCheckInTime '" + text + "' of room " + std::string(room_no));
    result = *t;
  });
  return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(std::string_view room_no, TDateTime time) {
  // Update and the insert that may follow form one operation, so two updates
  // of a new room cannot both insert it.
  Guarded([&](SqliteDb &db) {
    auto st = db.Prepare("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    // The string from StoredTime() is a temporary that ends with this statement; Bind() must
    // therefore copy it, as it does.
    st.Bind(":LastCheckInTime", StoredTime(time));
    st.Bind(":RoomNo", room_no);
    st.Run();
    // Read directly after Run(), before another statement can replace the count. For a new room
    // "1205" the update matches 0 rows, so the insert follows; for a known one it matches 1 and
    // the work is done.
    if (db.Changes() == 0) InsertRoomLocked(room_no, time);
  });
}

// Adds only: a second call for the same room breaks the primary key, is logged and leaves the
// first time in place.
void TDoorlockRecordManager::InsertRoom(std::string_view room_no, TDateTime time) {
  Guarded([&](SqliteDb &) { InsertRoomLocked(room_no, time); });
}

// Expects mu_ to be held and db_ to be non-null, both ensured by Guarded(). It takes no lock,
// which lets UpdateLastCheckInTime() call it within its own operation.
void TDoorlockRecordManager::InsertRoomLocked(std::string_view room_no, TDateTime time) {
  auto st = db_->Prepare("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
  st.Bind(":RoomNo", room_no);
  st.Bind(":LastCheckInTime", StoredTime(time));
  st.Run();
  log_.WriteLog("新建房间" + std::string(room_no));
}

// The journal table has no key, so each successful call appends a row, even for identical data.
// One time out of range drops the whole record.
void TDoorlockRecordManager::AddIssueCardRecord(const TIssueCardRecord &r) {
  Guarded([&](SqliteDb &db) {
    auto st = db.Prepare(
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
        "CheckOutTime, IsCopy, GuestName, OpratingTime)"
        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, "
        ":IsCopy, :GuestName, :OpratingTime)");
    st.Bind(":RegisterId", r.RegisterId);
    st.Bind(":CardNo", r.CardNo);
    st.Bind(":RoomNo", r.RoomNo);
    st.Bind(":CardType", static_cast<int64_t>(r.CardType));
    st.Bind(":LastCheckInTime", StoredTime(r.LastCheckInTime));
    st.Bind(":CheckInTime", StoredTime(r.CheckInTime));
    st.Bind(":CheckOutTime", StoredTime(r.CheckOutTime));
    st.Bind(":IsCopy", r.IsCopy);
    st.Bind(":GuestName", r.GuestName);
    st.Bind(":OpratingTime", StoredTime(r.OpratingTime));
    st.Run();
  });
}

}  // namespace vexa
