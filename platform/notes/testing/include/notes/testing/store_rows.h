// What a store file holds, as text to compare before and after: the rows
// each query gives, read by a read-only connection of its own, each column
// followed by '|' and each row by a line feed. "cannot read" when a query
// does not prepare; empty when the file does not open.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace notes::test {

inline std::string StoreRows(const std::filesystem::path& file, std::initializer_list<const char*> queries) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const char* sql : queries) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        rows = "cannot read";
        break;
      }
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
          const auto* text = sqlite3_column_text(statement, column);
          rows += text != nullptr ? reinterpret_cast<const char*>(text) : "null";
          rows += '|';
        }
        rows += '\n';
      }
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace notes::test
