// The file layer the stand-in opens its SQLite files through: the system's
// own, except that a read the disk fails stays a read error. SQLite's unix
// layer answers a read that failed with EIO as "the file system is
// corrupt", which SQLite then reports as a damaged file: the user would be
// sent to the administrator for a mailbox that reads again once the disk
// does.
#pragma once

namespace mapi::detail {

// The layer's name for sqlite3_open_v2, registered at the first call.
const char* readErrorFiles();

}  // namespace mapi::detail
