// Damaging a store file on purpose, for tests of how damage is reported.
#include <sqlite3.h>

#include <fstream>

#include "mapi/testing.h"

namespace mapi::testing {

bool damageStorePage(const std::filesystem::path& file, const std::string& table, std::string* error) {
  sqlite3* db = nullptr;
  long long root = 0;
  long long pageSize = 0;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) root = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      pageSize = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (root < 2 || pageSize <= 0) {
    if (error) *error = file.string() + ": no table or index " + table;
    return false;
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp((root - 1) * pageSize);
  const std::string garbage(static_cast<std::size_t>(pageSize), '\xFF');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  if (!out.good()) {
    if (error) *error = file.string() + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace mapi::testing
