// Database open, create, close, paths, information and modified-note tables.
#include "notes/nsfdb.h"

#include <cstring>
#include <random>

#include "internal.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "state.h"

namespace notes {

using namespace detail;

namespace detail {

// Each call takes one 64-bit draw from a generator seeded once per process and puts its low 32
// bits in Innards[0] and its high 32 bits in Innards[1], so the two words come from the same draw.
TIMEDATE randomTimeDate() {
  static std::mt19937_64 generator{std::random_device{}()};
  auto v = generator();
  TIMEDATE t;
  t.Innards[0] = static_cast<DWORD>(v);
  t.Innards[1] = static_cast<DWORD>(v >> 32);
  return t;
}

namespace {

// Whether a path of '/'-separated names has a "." or ".." among them: such a
// path could name a file outside its folder. (A scan, not a filesystem path's
// parts: every lookup in an address book resolves its path.)
bool namesDotFolder(std::string_view path) {
  size_t start = 0;
  for (;;) {
    // Walks the parts between slashes. For "a/../b" the parts are "a" and then "..", so the scan
    // stops with true. Empty parts, as in "a//b", are neither dot name and pass.
    size_t end = path.find('/', start);
    // On the last part `end` is npos, and substr with npos takes the rest of the text.
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "." || part == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// The server is the text before the last "!!", and the path is the text after it. A port segment
// is dropped from the front of the server. For example, "TCP!!srv/Org!!mail/a.nsf" gives server
// "srv/Org" and path "mail/a.nsf"; with no "!!" the server is empty. out->path keeps the caller's
// spelling; only out->file uses the lowered, slash-normalised form. A bad path gives
// ERR_INVALID_PATH, and a server without a folder gives ERR_SERVER_NOT_RESPONDING.
STATUS resolveDatabase(const char* netPath, DatabaseAddress* out) {
  if (netPath == nullptr || *netPath == '\0') return ERR_INVALID_PATH;
  std::string_view text(netPath);
  auto sep = text.rfind("!!");
  if (sep != std::string_view::npos) {
    auto head = text.substr(0, sep);
    auto portSep = head.rfind("!!");
    // Only the segment just before the last "!!" is kept as the server: "a!!b!!c!!d" gives head
    // "a!!b!!c" and then server "c".
    if (portSep != std::string_view::npos) head = head.substr(portSep + 2);
    out->server.assign(head);
    out->path.assign(text.substr(sep + 2));
  } else {
    out->server.clear();
    out->path.assign(text);
  }
  // The file name inside its folder: '\' and '/' alike, no case, and never
  // outside the folder.
  std::string relative = lowerAscii(out->path);
  for (auto& c : relative) {
    // Folding '\' into '/' lets the checks below see a single separator, so "..\\x.nsf" is caught
    // as "../x.nsf".
    if (c == '\\') c = '/';
  }
  // Rejects an empty path, a leading slash, any colon and any "." or ".." part. Any of these could
  // place the file outside the data folder.
  if (relative.empty() || relative[0] == '/' || relative.find(':') != std::string::npos ||
      namesDotFolder(relative)) {
    return ERR_INVALID_PATH;
  }
  std::filesystem::path base(dataDirectory());
  if (out->server.empty()) {
    // A path with no server lives under <data>/local.
    out->file = base / "local" / relative;
    return NOERROR;
  }
  // The server folder is the lowered abbreviated name with '/' turned into '_', so that it stays a
  // single folder name; for example "srv/org" becomes "srv_org".
  std::string folder = lowerAscii(abbreviateName(out->server));
  for (auto& c : folder) {
    if (c == '/') c = '_';
  }
  // An empty or dot folder, or one holding '\', could name a folder other than one under
  // "servers", so it is refused as an unreachable server.
  if (folder.empty() || folder == "." || folder == ".." || folder.find('\\') != std::string::npos) {
    return ERR_SERVER_NOT_RESPONDING;
  }
  std::filesystem::path serverDir = base / "servers" / folder;
  std::error_code ec;
  // A server counts as reachable only if its folder exists. An error from the check is taken as
  // "absent", through the error_code overload rather than an exception.
  if (!std::filesystem::is_directory(serverDir, ec)) return ERR_SERVER_NOT_RESPONDING;
  out->file = serverDir / relative;
  return NOERROR;
}

}  // namespace detail

namespace {

STATUS remoteFlag(const DatabaseAddress& address, STATUS status) {
  // Sets STS_REMOTE only on a failing status for an address with a server. Success and every
  // failure for a local path pass through unchanged.
  return static_cast<STATUS>(address.server.empty() || status == NOERROR ? status : (status | STS_REMOTE));
}

}  // namespace

STATUS NSFDbCreate(const char* path, WORD dbClass, BOOL force) {
  Call call("NSFDbCreate");
  if (call.failed()) return call.status();
  DatabaseAddress address;
  if (STATUS s = resolveDatabase(path, &address)) return s;
  // Only DBCLASS_V4NOTEFILE gets the V4 build number; every other class is created with the
  // current build.
  WORD build = dbClass == DBCLASS_V4NOTEFILE ? BUILD_VERSION_V4 : BUILD_VERSION_CURRENT;
  call.rt.directoryCache.reset();  // it may hold the store of a file replaced here
  // The remote flag is added to a create failure only when the path names a server.
  return remoteFlag(address, Store::create(address.file, build, force != FALSE));
}

STATUS NSFDbOpen(const char* path, DBHANDLE* retDb) {
  // Delegates with no options, names list or modified-since time, and without asking for either
  // modified time.
  return NSFDbOpenExtended(path, 0, NULLHANDLE, nullptr, retDb, nullptr, nullptr);
}

STATUS NSFDbOpenExtended(const char* path, WORD /*options*/, DHANDLE /*namesList*/,
                         TIMEDATE* /*modifiedSince*/, DBHANDLE* retDb, TIMEDATE* retDataModified,
                         TIMEDATE* retNonDataModified) {
  Call call("NSFDbOpenExtended");
  // Cleared before the call gate, so every failure path leaves the caller's handle as NULLHANDLE.
  if (retDb) *retDb = NULLHANDLE;
  if (call.failed()) return call.status();
  if (retDb == nullptr) return ERR_INVALID_ARGUMENT;
  DatabaseAddress address;
  if (STATUS s = resolveDatabase(path, &address)) return s;
  if (!address.server.empty()) {
    // A server path needs the ID unlocked first. That failure is returned without the remote flag.
    if (STATUS s = unlockIdForServer(call.rt)) return s;
  }
  std::shared_ptr<Store> store;
  if (STATUS s = Store::open(address.file, &store)) return remoteFlag(address, s);
  TIMEDATE modified;
  // Both the data and the non-data modified times are reported as the store's single last-modified
  // time.
  if (STATUS s = store->lastModified(&modified)) return remoteFlag(address, s);
  auto db = std::make_unique<OpenDatabase>();
  db->store = store;
  // Server and path are kept apart as resolved, so NSFDbPathGet can join them again with "!!".
  db->server = address.server;
  db->path = address.path;
  if (retDataModified) *retDataModified = modified;
  if (retNonDataModified) *retNonDataModified = modified;
  *retDb = call.rt.add(std::move(db));
  return NOERROR;
}

STATUS NSFDbClose(DBHANDLE db) {
  Call call("NSFDbClose");
  if (call.failed()) return call.status();
  // An unknown or already closed handle fails here and is never passed to remove.
  if (call.rt.find<OpenDatabase>(db) == nullptr) return ERR_INVALID_HANDLE;
  call.rt.remove(db);
  return NOERROR;
}

STATUS NSFTransactionBegin(DBHANDLE db, DWORD flags) {
  Call call("NSFTransactionBegin");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // Only flags of zero are accepted.
  if (flags != 0) return ERR_INVALID_ARGUMENT;
  // At most one batch per store: a store that already has a batch open refuses another.
  if (open->store->inBatch()) return ERR_TRANSACTION_ACTIVE;
  if (STATUS s = open->store->beginBatch()) return s;
  // Set only after beginBatch succeeds, so a failed begin leaves this handle with no transaction
  // to commit or roll back.
  open->inTransaction = true;
  return NOERROR;
}

STATUS NSFTransactionCommit(DBHANDLE db, DWORD flags) {
  Call call("NSFTransactionCommit");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (flags != 0) return ERR_INVALID_ARGUMENT;
  // Only the handle that began the transaction can end it; any other handle gets
  // ERR_NO_TRANSACTION.
  if (!open->inTransaction) return ERR_NO_TRANSACTION;
  // Cleared before endBatch, so a failed commit still ends this handle's transaction and a retry
  // gets ERR_NO_TRANSACTION.
  open->inTransaction = false;
  return open->store->endBatch(true);
}

STATUS NSFTransactionRollback(DBHANDLE db) {
  Call call("NSFTransactionRollback");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // Rollback takes no flags, and like commit it clears the handle's mark before ending the batch
  // without keeping it.
  if (!open->inTransaction) return ERR_NO_TRANSACTION;
  open->inTransaction = false;
  return open->store->endBatch(false);
}

STATUS NSFDbHoldReads(DBHANDLE db) {
  Call call("NSFDbHoldReads");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  open->store->holdReads();
  // Each handle counts its own holds, so a release through it can never outnumber its holds.
  ++open->readHolds;
  return NOERROR;
}

STATUS NSFDbReleaseReads(DBHANDLE db) {
  Call call("NSFDbReleaseReads");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // With no hold outstanding, the release is refused and the store is not touched.
  if (open->readHolds == 0) return ERR_INVALID_ARGUMENT;
  --open->readHolds;
  open->store->releaseReads();
  return NOERROR;
}

STATUS NSFDbDelete(const char* path) {
  Call call("NSFDbDelete");
  if (call.failed()) return call.status();
  DatabaseAddress address;
  if (STATUS s = resolveDatabase(path, &address)) return s;
  // The cache is reset before the file goes, so no kept store still points at the deleted file.
  call.rt.directoryCache.reset();  // let go of an address book's store kept open
  std::error_code ec;
  // std::filesystem::remove returns false with no error when the file is absent, so that case maps
  // to ERR_DB_NOT_FOUND below.
  if (std::filesystem::remove(address.file, ec)) return NOERROR;
  // A file that is there but cannot be removed is not a missing one.
  return remoteFlag(address, ec ? statusOfErrno(ec.value()) : ERR_DB_NOT_FOUND);
}

STATUS NSFDbPathGet(DBHANDLE db, char* retCanonicalPath, char* retExpandedPath) {
  Call call("NSFDbPathGet");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // Rebuilds "server!!path" from the resolved parts; any port given at open time is not part of
  // it. Canonical and expanded paths get the same text.
  std::string canonical = open->server.empty() ? open->path : open->server + "!!" + open->path;
  copyOut(canonical, retCanonicalPath, MAXPATH);
  copyOut(canonical, retExpandedPath, MAXPATH);
  return NOERROR;
}

STATUS OSPathNetConstruct(const char* port, const char* server, const char* file, char* retPath) {
  Call call("OSPathNetConstruct");
  if (call.failed()) return call.status();
  if (retPath == nullptr || file == nullptr) return ERR_INVALID_ARGUMENT;
  std::string path;
  // Only non-empty parts get a "!!" after them: port "TCP", server "srv" and file "a.nsf" give
  // "TCP!!srv!!a.nsf", while no port and no server give "a.nsf".
  if (port != nullptr && *port != '\0') path += std::string(port) + "!!";
  if (server != nullptr && *server != '\0') path += std::string(server) + "!!";
  path += file;
  // A length of MAXPATH or more is refused, which leaves room for the terminating zero.
  if (path.size() >= MAXPATH) return ERR_INVALID_PATH;
  copyOut(path, retPath, MAXPATH);
  return NOERROR;
}

STATUS OSPathNetParse(const char* path, char* retPort, char* retServer, char* retFile) {
  Call call("OSPathNetParse");
  if (call.failed()) return call.status();
  if (path == nullptr) return ERR_INVALID_ARGUMENT;
  std::string_view text(path);
  std::string parts[3];
  int n = 0;
  size_t start = 0;
  // At most two "!!" are split off from the left, and anything after them is the file, "!!"
  // included. So "a!!b!!c!!d" gives port "a", server "b" and file "c!!d". This differs from
  // resolveDatabase, which splits at the last "!!".
  while (n < 2) {
    auto sep = text.find("!!", start);
    if (sep == std::string_view::npos) break;
    parts[n++] = std::string(text.substr(start, sep - start));
    start = sep + 2;
  }
  parts[n] = std::string(text.substr(start));
  // With one separator the first part is the server and the port is empty; with none, both are
  // empty and the whole text is the file.
  std::string port = n == 2 ? parts[0] : "";
  std::string server = n == 2 ? parts[1] : (n == 1 ? parts[0] : "");
  copyOut(port, retPort, MAXPATH);
  copyOut(server, retServer, MAXPATH);
  copyOut(parts[n], retFile, MAXPATH);
  return NOERROR;
}

STATUS NSFDbInfoGet(DBHANDLE db, char* retInfo) {
  Call call("NSFDbInfoGet");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (retInfo == nullptr) return ERR_INVALID_ARGUMENT;
  copyOut(open->store->header().info, retInfo, NSF_INFO_SIZE);
  return NOERROR;
}

STATUS NSFDbInfoSet(DBHANDLE db, const char* info) {
  Call call("NSFDbInfoSet");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (info == nullptr) return ERR_INVALID_ARGUMENT;
  // Keeps at most NSF_INFO_SIZE - 1 characters of the caller's text, which leaves room for a
  // terminator.
  return open->store->setInfo(std::string(info, strnlen(info, NSF_INFO_SIZE - 1)));
}

namespace {

std::vector<std::string> infoFields(const char* info) {
  // Always four fields; any field the text does not reach stays empty.
  std::vector<std::string> fields(4);
  // Reads no more than NSF_INFO_SIZE bytes, so the info buffer need not hold a terminator.
  std::string_view text(info, strnlen(info, NSF_INFO_SIZE));
  size_t field = 0, start = 0;
  while (field < fields.size()) {
    auto nl = text.find('\n', start);
    // Each field runs up to the next newline. For example, "T\nC\n\nD" gives "T", "C", "" and "D".
    // Text after the fourth field's newline is not kept.
    fields[field++] = std::string(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return fields;
}

}  // namespace

void NSFDbInfoParse(char* info, WORD what, char* buffer, WORD length) {
  // A null pointer or a zero length returns silently and leaves the buffer unchanged.
  if (info == nullptr || buffer == nullptr || length == 0) return;
  auto fields = infoFields(info);
  // An index of four or more yields an empty string rather than an error.
  copyOut(what < fields.size() ? fields[what] : std::string(), buffer, length);
}

void NSFDbInfoModify(char* info, WORD what, const char* buffer) {
  // An index above INFOPARSE_DESIGN_CLASS, or a null pointer, leaves the info unchanged.
  if (info == nullptr || buffer == nullptr || what > INFOPARSE_DESIGN_CLASS) return;
  auto fields = infoFields(info);
  fields[what] = buffer;
  std::string joined = fields[0];
  for (size_t i = 1; i < fields.size(); ++i) joined += "\n" + fields[i];
  while (!joined.empty() && joined.back() == '\n') joined.pop_back();
  copyOut(joined, info, NSF_INFO_SIZE);
}

STATUS NSFDbGetBuildVersion(DBHANDLE db, WORD* retVersion) {
  Call call("NSFDbGetBuildVersion");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // A null out-pointer is skipped, and the call still succeeds once the handle is valid.
  if (retVersion) *retVersion = open->store->header().buildVersion;
  return NOERROR;
}

STATUS NSFDbIDGet(DBHANDLE db, DBID* retId) {
  Call call("NSFDbIDGet");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (retId) *retId = open->store->header().dbId;
  return NOERROR;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO* retInfo) {
  Call call("NSFDbReplicaInfoGet");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (retInfo) {
    *retInfo = DBREPLICAINFO{};
    retInfo->ID = open->store->header().replicaId;
  }
  return NOERROR;
}

STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified) {
  Call call("NSFDbModifiedTime");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  TIMEDATE modified;
  if (STATUS s = open->store->lastModified(&modified)) return s;
  if (retDataModified) *retDataModified = modified;
  if (retNonDataModified) *retNonDataModified = modified;
  return NOERROR;
}

STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID* retOid) {
  Call call("NSFDbGenerateOID");
  if (call.failed()) return call.status();
  if (call.rt.find<OpenDatabase>(db) == nullptr) return ERR_INVALID_HANDLE;
  if (retOid == nullptr) return ERR_INVALID_ARGUMENT;
  *retOid = ORIGINATORID{};
  // File gets a random value and Note gets the current time; every other field stays zero.
  retOid->File = randomTimeDate();
  retOid->Note = nowTimeDate();
  return NOERROR;
}

STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD noteClassMask, TIMEDATE since, TIMEDATE* retUntil,
                                 DHANDLE* retTable) {
  Call call("NSFDbGetModifiedNoteTable");
  if (retTable) *retTable = NULLHANDLE;
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (retTable == nullptr) return ERR_INVALID_ARGUMENT;
  // A wildcard time (ALLDAY with ANYDAY) or an all-zero time asks for every note, passed to the
  // store as key -1.
  bool everything = (since.Innards[0] == ALLDAY && since.Innards[1] == ANYDAY) ||
                    (since.Innards[0] == 0 && since.Innards[1] == 0);
  long long sinceKey = everything ? -1 : Store::timeKey(since);
  std::vector<NOTEID> ids;
  if (STATUS s = open->store->modifiedSince(noteClassMask, sinceKey, &ids)) return s;
  TIMEDATE until;
  // The until time is read after the note ids, and it is reported even when no note matched.
  if (STATUS s = open->store->lastModified(&until)) return s;
  if (retUntil) *retUntil = until;
  // An empty match returns ERR_NO_MODIFIED_NOTES with *retTable still NULLHANDLE, so the caller
  // has nothing to free.
  if (ids.empty()) return ERR_NO_MODIFIED_NOTES;
  auto table = std::make_unique<IdTable>();
  table->ids.insert(ids.begin(), ids.end());
  *retTable = call.rt.add(std::move(table));
  return NOERROR;
}

}  // namespace notes
