// Damaging a store file on purpose, for tests of how damage is reported.
#include <sqlite3.h>

#include <fstream>

#include "mapi/codes.h"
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
      // No such name leaves root at 0, and a view's rootpage is 0 as well.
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
  // Opening can leave a handle even when it fails, and closing a null handle does nothing, so the
  // close runs on every path.
  sqlite3_close(db);
  // Page 1 holds the schema itself, so only a root of 2 or more is taken.
  if (root < 2 || pageSize <= 0) {
    if (error) *error = file.string() + ": no table or index " + table;
    return false;
  }
  // The file is opened for writing only after the database connection is closed.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // Pages count from 1: root 3 with 4096-byte pages starts at byte 8192, and the whole page is
  // overwritten with 0xFF bytes.
  out.seekp((root - 1) * pageSize);
  const std::string garbage(static_cast<std::size_t>(pageSize), '\xFF');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  if (!out.good()) {
    if (error) *error = file.string() + ": cannot write";
    return false;
  }
  return true;
}

bool damageFolderName(const std::filesystem::path& file, const std::u16string& name, std::string* error) {
  // Texts are stored as UTF-16 little-endian code units.
  std::string stored;
  // Low byte first: u'A' becomes the bytes 0x41 0x00.
  for (char16_t c : name) {
    stored.push_back(static_cast<char>(c & 0xFF));
    stored.push_back(static_cast<char>(c >> 8));
  }
  sqlite3* db = nullptr;
  // -1 tells a statement that did not run apart from one that matched no row.
  int changed = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // One byte more: a text of an odd number of bytes is no UTF-16 text.
    // Objects of kind 2 are folders.
    const std::string damaged = stored + '\x01';
    // Only a name stored with exactly these bytes matches, and every folder of that name is
    // damaged.
    if (sqlite3_prepare_v2(db,
                           "UPDATE props SET value = ?3 WHERE tag = ?1 AND value = ?2 AND object IN"
                           " (SELECT id FROM objects WHERE kind = 2)",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(PR_DISPLAY_NAME_W));
      sqlite3_bind_blob(st, 2, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, 3, damaged.data(), static_cast<int>(damaged.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_DONE) changed = sqlite3_changes(db);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (changed <= 0) {
    if (error) *error = file.string() + (changed < 0 ? ": cannot write" : ": no folder of that name");
    return false;
  }
  return true;
}

}  // namespace mapi::testing
