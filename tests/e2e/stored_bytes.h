// What a store file holds, byte for byte: the rows of a query on a SQLite
// store (a Notes database or a MAPI mailbox), read without the stand-ins'
// own conversions, so that a test can tell a text written back unchanged
// from one written back in another form.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace qve2e {

// The rows of `query` on `database` (opened read-only), each a key (the
// first column, as text) and its bytes (the second). A database that cannot
// be read fails the test and gives no rows.
[[nodiscard]] std::map<std::string, std::string> storedBytes(const std::filesystem::path& database,
                                                             const std::string& query);

}  // namespace qve2e
