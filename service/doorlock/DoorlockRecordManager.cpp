/*
 * Runs each database operation of the store as a lambda passed to guarded(), which takes the
 * mutex, hands over the single SQLite connection and turns an exception into a log line and a
 * false result. Statements are local to those lambdas, so they are finalized before the mutex is
 * released. Times cross into SQL through storedTime() and come back through parseStoredDateTime().
 * The connection is set once, in the constructor, and a null one marks a failed open.
 */
#include "doorlock/DoorlockRecordManager.h"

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

// Throws instead of returning a substitute, so the surrounding guarded() call ends before its
// statement runs and no row gets a bad time.
std::string storedTime(DateTime t) {
  auto s = formatStoredDateTime(t);
  if (!s) throw std::runtime_error("date-time out of range: " + std::to_string(t));
  return *s;
}

}  // namespace

DoorlockRecordManager::DoorlockRecordManager(const std::filesystem::path &dbFile, LogFile &log) : log_(log) {
  try {
    // Kept in a local until the schema is in place: if any step throws, the local closes the
    // connection and db_ stays null, which is what isOpen() and guarded() test.
    auto db = std::make_unique<SqliteDb>(dbFile.string());
    // Write-ahead log: one sync per operation instead of several, and readers
    // (a backup, the sqlite3 shell) do not block the service.
    db->execute("pragma journal_mode=wal");
    db->execute(kSchema);
    db_ = std::move(db);
  } catch (const std::exception &e) {
    openError_ = e.what();
    log_.writeLog(openError_);
  }
}

// Defined here because SqliteDb is only forward-declared in the header, and unique_ptr needs the
// complete type to delete it.
DoorlockRecordManager::~DoorlockRecordManager() = default;

// The mutex is not recursive, so op must not call a method that itself goes through guarded(); it
// would deadlock. Shared steps belong in helpers such as insertRoomLocked().
template <typename F>
bool DoorlockRecordManager::guarded(F &&op) {
  std::lock_guard lock(mu_);
  try {
    // After a failed open, each operation logs the saved reason again and reports failure.
    if (!db_) throw SqliteError(openError_);
    op(*db_);
    return true;
  } catch (const std::exception &e) {
    log_.writeLog(e.what());
    return false;
  }
}

bool DoorlockRecordManager::checkWritable() {
  return guarded([](SqliteDb &db) {
    // "immediate" asks for the write lock at once, where a plain begin would wait for the first
    // write. The rollback then gives it back with nothing changed.
    db.execute("begin immediate");
    db.execute("rollback");
  });
}

DateTime DoorlockRecordManager::getLastCheckInTime(std::string_view roomNo) {
  return lookupLastCheckInTime(roomNo).value_or(0);
}

std::optional<DateTime> DoorlockRecordManager::lookupLastCheckInTime(std::string_view roomNo) {
  DateTime result = 0;
  const bool ok = guarded([&](SqliteDb &db) {
    auto st = db.prepare("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    st.bind(":RoomNo", roomNo);
    // RoomNo is the primary key, so one step is enough. No row or a null time leaves result at 0
    // and still counts as success; only an exception yields nullopt.
    if (!st.step() || st.columnIsNull(0)) return;
    const std::string text = st.columnText(0);
    const auto t = parseStoredDateTime(text);
    if (!t)
      throw std::runtime_error("unreadable LastCheckInTime '" + text + "' of room " + std::string(roomNo));
    result = *t;
  });
  if (!ok) return std::nullopt;
  return result;
}

void DoorlockRecordManager::updateLastCheckInTime(std::string_view roomNo, DateTime time) {
  // Update and the insert that may follow form one operation, so two updates
  // of a new room cannot both insert it.
  guarded([&](SqliteDb &db) {
    auto st = db.prepare("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    st.bind(":LastCheckInTime", storedTime(time));
    st.bind(":RoomNo", roomNo);
    st.run();
    // SQLite counts rows matched by the where clause even if the value stays the same, so 0 means
    // the room has no row.
    if (db.changes() == 0) insertRoomLocked(roomNo, time);
  });
}

void DoorlockRecordManager::insertRoom(std::string_view roomNo, DateTime time) {
  // For a room that already has a row the primary key rejects the insert: the error is logged and
  // the stored time stays.
  guarded([&](SqliteDb &) { insertRoomLocked(roomNo, time); });
}

// Call only from inside guarded(): it uses db_ directly, relying on the held mutex and the null
// check made there.
void DoorlockRecordManager::insertRoomLocked(std::string_view roomNo, DateTime time) {
  auto st = db_->prepare("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
  st.bind(":RoomNo", roomNo);
  st.bind(":LastCheckInTime", storedTime(time));
  st.run();
  log_.writeLog("新建房间" + std::string(roomNo));
}

void DoorlockRecordManager::addIssueCardRecord(const IssueCardRecord &r) {
  guarded([&](SqliteDb &db) {
    auto st = db.prepare(
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
        "CheckOutTime, IsCopy, GuestName, OpratingTime)"
        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, "
        ":IsCopy, :GuestName, :OpratingTime)");
    st.bind(":RegisterId", r.registerId);
    st.bind(":CardNo", r.cardNo);
    st.bind(":RoomNo", r.roomNo);
    // The cast selects the int64_t overload; a plain int32_t would be ambiguous between that and
    // bool.
    st.bind(":CardType", static_cast<int64_t>(r.cardType));
    st.bind(":LastCheckInTime", storedTime(r.lastCheckInTime));
    st.bind(":CheckInTime", storedTime(r.checkInTime));
    st.bind(":CheckOutTime", storedTime(r.checkOutTime));
    st.bind(":IsCopy", r.isCopy);
    st.bind(":GuestName", r.guestName);
    st.bind(":OpratingTime", storedTime(r.opratingTime));
    st.run();
  });
}

}  // namespace vexa
