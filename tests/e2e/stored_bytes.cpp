/*
 * Opens the file read-only and maps each row's first column, as text, to its second column's
 * bytes. An open, prepare or step error adds a test failure, and the rows read so far are still
 * returned.
 */
#include "stored_bytes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qve2e {

std::map<std::string, std::string> storedBytes(const std::filesystem::path& database,
                                               const std::string& query) {
  std::map<std::string, std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << database << " does not read: " << sqlite3_errmsg(db);
  } else {
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 1));
      const int size = sqlite3_column_bytes(statement, 1);
      // A NULL key becomes "". A repeated key keeps its last row. The length comes from
      // sqlite3_column_bytes, so zero bytes inside the value are kept.
      rows[key == nullptr ? "" : key] = bytes == nullptr ? std::string() : std::string(bytes, size);
    }
    if (step != SQLITE_DONE) ADD_FAILURE() << database << " does not read: " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace qve2e
