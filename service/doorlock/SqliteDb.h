// A thin RAII layer over SQLite: one connection, prepared statements with
// named parameters. Failures throw SqliteError carrying SQLite's own text.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vexa {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3 *db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement &) = delete;
  SqliteStatement &operator=(const SqliteStatement &) = delete;

  // name includes its prefix, e.g. ":RoomNo".
  void bind(const char *name, std::string_view text);
  void bind(const char *name, int64_t value);
  void bind(const char *name, bool value) { bind(name, static_cast<int64_t>(value ? 1 : 0)); }

  // true while a row is available, false when the statement is done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool columnIsNull(int col) const;
  std::string columnText(int col) const;

 private:
  int index(const char *name) const;

  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

class SqliteDb {
 public:
  // Opens (creating when missing) the database file.
  explicit SqliteDb(const std::string &path);
  ~SqliteDb();
  SqliteDb(const SqliteDb &) = delete;
  SqliteDb &operator=(const SqliteDb &) = delete;

  // Statements without parameters (schema set-up).
  void execute(const char *sql);
  SqliteStatement prepare(std::string_view sql) { return SqliteStatement(db_, sql); }
  // Rows changed by the last statement.
  int changes() const;

 private:
  sqlite3 *db_ = nullptr;
};

}  // namespace vexa
