/*
 * Wraps the SQLite C calls so that result codes become SqliteError exceptions and handles are
 * released by destructors. A statement borrows the connection that prepared it and must be
 * destroyed first, because sqlite3_close() refuses to close while statements remain. The usual
 * order is prepare, bind by name, then step or run.
 */
#include "doorlock/SqliteDb.h"

#include <sqlite3.h>

namespace vexa {
namespace {

[[noreturn]] void fail(sqlite3 *db) {
  throw SqliteError(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3 *db, std::string_view sql) : db_(db) {
  // The length is passed, so sql needs no terminating zero. With no tail pointer given, only the
  // first statement in the text is compiled.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    fail(db_);
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

int SqliteStatement::index(const char *name) const {
  const int i = sqlite3_bind_parameter_index(stmt_, name);
  // SQLite numbers parameters from 1 and returns 0 for an unknown name, so a misspelt name fails
  // here.
  if (i == 0) throw SqliteError(std::string("no such parameter: ") + name);
  return i;
}

void SqliteStatement::bind(const char *name, std::string_view text) {
  // SQLITE_TRANSIENT: the statement keeps its own copy of the text.
  if (sqlite3_bind_text(stmt_, index(name), text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    fail(db_);
}

void SqliteStatement::bind(const char *name, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index(name), value) != SQLITE_OK) fail(db_);
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as a lock still held after the busy timeout, is an error. fail() does not
  // return, so no value is needed here.
  fail(db_);
}

void SqliteStatement::run() {
  while (step()) {
  }
}

bool SqliteStatement::columnIsNull(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::string SqliteStatement::columnText(int col) const {
  // Fetch the text before its byte count, since the fetch may convert the value. Null comes back
  // as an empty string; columnIsNull() tells the two apart.
  const auto *p = sqlite3_column_text(stmt_, col);
  return p ? std::string(reinterpret_cast<const char *>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
           : std::string();
}

SqliteDb::SqliteDb(const std::string &path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // Copied before the close, which frees SQLite's message. The close is done by hand because a
    // throwing constructor never reaches the destructor.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(msg + ": " + path);
  }
  // Another program (a backup, the sqlite3 shell) may hold the file briefly.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteDb::~SqliteDb() {
  sqlite3_close(db_);
}

void SqliteDb::execute(const char *sql) {
  char *err = nullptr;
  // Runs every statement in the text in turn, such as both tables of a schema, and stops at the
  // first failure.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqliteError(msg);
  }
}

int SqliteDb::changes() const {
  return sqlite3_changes(db_);
}

}  // namespace vexa
