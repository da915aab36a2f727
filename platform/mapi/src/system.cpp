/*
 * Keeps the data folder's shared SQLite files: a directory of users, and a profiles file of
 * profiles with their services and per-service section properties. Each file is opened through
 * Database::open with a schema of CREATE TABLE IF NOT EXISTS statements, so an existing file keeps
 * its tables and rows. Readers hand back rows as data::User, Profile, Service or property maps,
 * and clear their output on any failure instead of returning a partial list. The same code builds
 * address-book entry ids and the properties a user shows, checks mailbox file names, and fills a
 * newly created mailbox with a standard folder tree. Writes that touch several rows run in one
 * Transaction and commit only when every step succeeded.
 */
#include "system.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mailbox.h"

namespace mapi::detail {
namespace {

// Users are keyed by distinguished name, compared case-insensitively; the proxy addresses are
// stored as one newline-joined text.
constexpr const char* kDirectorySchema =
    "CREATE TABLE IF NOT EXISTS users(dn TEXT PRIMARY KEY COLLATE NOCASE, display_name TEXT NOT NULL,"
    " home_server TEXT NOT NULL, organization TEXT NOT NULL, proxies TEXT NOT NULL, mailbox TEXT NOT NULL,"
    " display_type INTEGER NOT NULL);";

// Sections are keyed by profile, service uid and full tag. putSectionProp deletes by property id
// first, so each id holds one row.
constexpr const char* kProfilesSchema =
    "CREATE TABLE IF NOT EXISTS profiles(name TEXT PRIMARY KEY COLLATE NOCASE, is_default INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS services(uid BLOB PRIMARY KEY, profile TEXT NOT NULL COLLATE NOCASE,"
    " service TEXT NOT NULL, display_name TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sections(profile TEXT NOT NULL COLLATE NOCASE, uid BLOB NOT NULL,"
    " tag INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(profile, uid, tag));";

// The address book's provider identifier in its entry ids.
constexpr BYTE kAbProvider[16] = {0x51, 0x56, 0x41, 0x42, 0x00, 0x01, 0x4D, 0x41,
                                  0x50, 0x49, 0x44, 0x49, 0x52, 0x00, 0x00, 0x01};

// Joins the lines with '\n' and no trailing newline. For example, {"a","b"} gives "a\nb", and an
// empty vector gives "".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// An empty text gives no lines, and a trailing newline gives a final empty line: "a\n" gives
// {"a",""}. So joinLines({""}) reads back as an empty list.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The column positions follow kUserColumns.
data::User userFrom(Statement& s) {
  data::User user;
  user.distinguishedName = s.text(0);
  user.displayName = s.text(1);
  user.homeServer = s.text(2);
  user.organization = s.text(3);
  user.proxyAddresses = splitLines(s.text(4));
  user.mailbox = s.text(5);
  user.displayType = static_cast<ULONG>(s.integer(6));
  return user;
}

// The column order that userFrom reads by position.
constexpr const char* kUserColumns =
    "SELECT dn, display_name, home_server, organization, proxies, mailbox, display_type FROM users";

}  // namespace

std::unique_ptr<Database> openDirectory(const std::filesystem::path& folder, bool create, std::string* error,
                                        HRESULT* status) {
  return Database::open(folder / "directory.db", create, kDirectorySchema, error, status);
}

std::unique_ptr<Database> openProfiles(const std::filesystem::path& folder, bool create, std::string* error,
                                       HRESULT* status) {
  return Database::open(folder / "profiles.db", create, kProfilesSchema, error, status);
}

// The lock makes concurrent callers open the file once. After a failure _db stays null, so the
// next call tries again. *status is reset first, so a kept database reports S_OK.
Database* KeptDirectory::get(HRESULT* status) {
  std::lock_guard guard(_lock);
  *status = S_OK;
  // Never creates the file; a missing directory is reported through *status.
  if (!_db) _db = openDirectory(data::dataFolder(), false, nullptr, status);
  return _db.get();
}

// ?1 is bound once and used for all three matches. The ORDER BY puts a distinguished-name match
// first, so it wins when another user's display name or mailbox equals that name. With no row,
// *out stays empty and the statement's status is returned.
HRESULT findUser(Database& directory, const std::string& nameOrDn, std::optional<data::User>* out) {
  out->reset();
  std::string sql =
      std::string(kUserColumns) +
      " WHERE dn = ?1 COLLATE NOCASE OR mailbox = ?1 COLLATE NOCASE OR display_name = ?1 COLLATE NOCASE"
      " ORDER BY dn = ?1 COLLATE NOCASE DESC LIMIT 1";
  Statement s(directory, sql.c_str());
  s.bind(1, nameOrDn);
  if (s.step()) *out = userFrom(s);
  return s.status();
}

HRESULT allUsers(Database& directory, std::vector<data::User>* out) {
  out->clear();
  // Sorted by display name ignoring case, with the distinguished name as the tie-break, so the
  // order is stable across calls.
  std::string sql = std::string(kUserColumns) + " ORDER BY display_name COLLATE NOCASE, dn";
  Statement s(directory, sql.c_str());
  while (s.step()) out->push_back(userFrom(s));
  // A failure part way through clears the rows already read.
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

// The layout is four zero bytes, the 16-byte provider id, then the name's bytes with no
// terminator. A 10-character name gives a 30-byte id.
Bytes abEntryId(const std::string& distinguishedName) {
  Bytes out(20 + distinguishedName.size(), 0);
  std::copy(std::begin(kAbProvider), std::end(kAbProvider), out.begin() + 4);
  std::copy(distinguishedName.begin(), distinguishedName.end(), out.begin() + 20);
  return out;
}

std::optional<std::string> dnOfAbEntryId(ULONG size, const BYTE* entryId) {
  // At least one name byte is needed, so the 20-byte id that abEntryId makes for an empty name is
  // rejected. The first four bytes are not checked.
  if (!entryId || size <= 20) return std::nullopt;
  if (std::memcmp(entryId + 4, kAbProvider, 16) != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(entryId + 20), size - 20);
}

// Joins the organization, a fixed configuration path, the home server and a fixed database name;
// for example, server "S1" appears as ".../cn=Servers/cn=S1/...".
std::string homeMdbOf(const data::User& user) {
  return user.organization + "/cn=Configuration/cn=Servers/cn=" + user.homeServer +
         "/cn=Microsoft Private MDB";
}

std::string primarySmtp(const data::User& user) {
  for (const auto& proxy : user.proxyAddresses) {
    // rfind from position 0 is a prefix test and is case-sensitive, so only an uppercase "SMTP:"
    // entry counts. For example, {"smtp:a@x","SMTP:b@x"} gives "b@x". With no such entry the
    // result is empty.
    if (proxy.rfind("SMTP:", 0) == 0) return proxy.substr(5);
  }
  return {};
}

PropMap userProps(const data::User& user) {
  PropMap p;
  // The map is keyed by property id, so a later put replaces an earlier one with the same id.
  auto put = [&p](Value v) { p[v.id()] = std::move(v); };
  const Bytes eid = abEntryId(user.distinguishedName);
  put(Value::ofBytes(PR_ENTRYID, eid));
  // The record key carries the same bytes as the entry id.
  put(Value::ofBytes(PR_RECORD_KEY, eid));
  // Every display type other than DT_MAILUSER is reported as a distribution list.
  put(Value::ofLong(PR_OBJECT_TYPE, user.displayType == DT_MAILUSER ? MAPI_MAILUSER : MAPI_DISTLIST));
  put(Value::ofLong(PR_DISPLAY_TYPE, user.displayType));
  put(Value::ofText(PR_DISPLAY_NAME_W, wideOfUtf8(user.displayName)));
  put(Value::ofText(PR_ADDRTYPE_W, u"EX"));
  put(Value::ofText(PR_EMAIL_ADDRESS_W, wideOfUtf8(user.distinguishedName)));
  // The search key is "EX:" plus the uppercased name. The cast to unsigned char keeps negative
  // char values out of toupper.
  std::string search = "EX:" + user.distinguishedName;
  std::transform(search.begin(), search.end(), search.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  put(Value::ofBytes(PR_SEARCH_KEY, Bytes(search.begin(), search.end())));
  put(Value::ofBool(PR_SEND_RICH_INFO, true));
  put(Value::ofText(PR_EMS_AB_OBJ_DIST_NAME, wideOfUtf8(user.distinguishedName)));
  // The home database path is added only when a home server is known.
  if (!user.homeServer.empty()) put(Value::ofText(PR_EMS_AB_HOME_MDB, wideOfUtf8(homeMdbOf(user))));
  if (!user.proxyAddresses.empty()) {
    // The multi-valued proxy list is built directly from the tag and the text list.
    Value proxies;
    proxies.tag = PR_EMS_AB_PROXY_ADDRESSES;
    for (const auto& proxy : user.proxyAddresses) proxies.texts.push_back(wideOfUtf8(proxy));
    put(std::move(proxies));
  }
  std::string smtp = primarySmtp(user);
  if (!smtp.empty()) put(Value::ofText(PR_SMTP_ADDRESS_A, wideOfUtf8(smtp)));
  return p;
}

std::optional<std::filesystem::path> mailboxFile(const std::filesystem::path& folder,
                                                 const std::string& name) {
  // Accepts 1 to 128 characters of ASCII letters, digits, '.', '_' and '-', not starting with '.'.
  // Separators, ".." and hidden names can never reach the path. "alice.smith" gives
  // folder/mailboxes/alice.smith.db, while "../x" is rejected.
  if (name.empty() || name.size() > 128 || name.front() == '.') return std::nullopt;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return std::nullopt;
  }
  return folder / "mailboxes" / (name + ".db");
}

HRESULT allProfiles(Database& profiles, std::vector<Profile>* out) {
  out->clear();
  // Names are sorted ignoring case; a read failure clears the list.
  Statement s(profiles.handle(), "SELECT name, is_default FROM profiles ORDER BY name COLLATE NOCASE");
  while (s.step()) out->push_back({s.text(0), s.integer(1) != 0});
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

HRESULT findProfile(Database& profiles, const std::string& name, std::optional<Profile>* out) {
  out->reset();
  // The name column collates without case, so "Work" finds "work", and the stored spelling is
  // returned.
  Statement s(profiles.handle(), "SELECT name, is_default FROM profiles WHERE name = ?");
  s.bind(1, name);
  if (s.step()) *out = Profile{s.text(0), s.integer(1) != 0};
  return s.status();
}

HRESULT servicesOf(Database& profiles, const std::string& profile, std::vector<Service>* out) {
  out->clear();
  Statement s(profiles.handle(),
              "SELECT uid, service, display_name FROM services WHERE profile = ? ORDER BY rowid");
  s.bind(1, profile);
  while (s.step()) out->push_back({s.blob(0), s.text(1), s.text(2)});
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

HRESULT sectionProps(Database& profiles, const std::string& profile, const Bytes& uid, PropMap* out) {
  out->clear();
  Statement s(profiles.handle(), "SELECT tag, value FROM sections WHERE profile = ? AND uid = ?");
  s.bind(1, profile).bind(2, uid);
  while (s.step()) {
    auto tag = static_cast<ULONG>(s.integer(0));
    // A blob that cannot be decoded for its tag makes the whole read MAPI_E_CORRUPT_STORE, with
    // the output left empty.
    auto value = decode(tag, s.blob(1));
    if (!value) {
      out->clear();
      return MAPI_E_CORRUPT_STORE;
    }
    (*out)[PROP_ID(tag)] = std::move(*value);
  }
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

// Replaces a property whatever type it was stored with. The rows of its id are deleted, then the
// new tag and encoded value are inserted. The insert does not run if the delete fails. There is no
// transaction of its own; putProfile wraps its calls in one.
bool putSectionProp(Database& profiles, const std::string& profile, const Bytes& uid, const Value& value) {
  Statement clear(profiles.handle(),
                  "DELETE FROM sections WHERE profile = ? AND uid = ? AND (tag >> 16) = ?");
  clear.bind(1, profile).bind(2, uid).bind(3, static_cast<std::int64_t>(value.id()));
  Statement put(profiles.handle(), "INSERT INTO sections(profile, uid, tag, value) VALUES(?, ?, ?, ?)");
  put.bind(1, profile).bind(2, uid).bind(3, static_cast<std::int64_t>(value.tag)).bind(4, encode(value));
  return clear.run() && put.run();
}

}  // namespace mapi::detail

namespace mapi::data {

using namespace mapi::detail;

std::filesystem::path dataFolder() {
  // The first non-empty of QV_MAPI_DATA, XDG_DATA_HOME and HOME is used; without HOME the base is
  // the working directory.
  if (const char* set = std::getenv("QV_MAPI_DATA"); set && *set) return set;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "quorvel/mapi";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share/quorvel/mapi";
}

bool putUser(const std::filesystem::path& folder, const User& user, std::string* error) {
  // Input is checked before the file is opened, so bad input never creates directory.db. An empty
  // mailbox name is allowed.
  if (user.distinguishedName.empty() || user.displayName.empty()) {
    if (error) *error = "a user needs a distinguished name and a display name";
    return false;
  }
  if (!user.mailbox.empty() && !mailboxFile(folder, user.mailbox)) {
    if (error) *error = "bad mailbox name: " + user.mailbox;
    return false;
  }
  // Creates directory.db when missing; the open failure text goes to *error.
  auto db = openDirectory(folder, true, error);
  if (!db) return false;
  // INSERT OR REPLACE overwrites the whole row of a user whose name matches ignoring case.
  Statement s(db->handle(),
              "INSERT OR REPLACE INTO users(dn, display_name, home_server, organization, proxies, mailbox,"
              " display_type) VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, user.distinguishedName)
      .bind(2, user.displayName)
      .bind(3, user.homeServer)
      .bind(4, user.organization);
  // The addresses are split again on read by splitLines, so an address containing a newline comes
  // back as two.
  s.bind(5, joinLines(user.proxyAddresses))
      .bind(6, user.mailbox)
      .bind(7, static_cast<std::int64_t>(user.displayType));
  if (!s.run()) {
    if (error) *error = "directory: " + db->lastError();
    return false;
  }
  return true;
}

bool users(const std::filesystem::path& folder, std::vector<User>* out, std::string* error) {
  out->clear();
  HRESULT status = S_OK;
  // No status pointer is missing here: a file that cannot be opened leaves status set, and db
  // stays null.
  auto db = openDirectory(folder, false, nullptr, &status);
  if (db) status = allUsers(*db, out);
  // A directory file that does not exist yet counts as no users, not as an error.
  if (status == S_OK || status == MAPI_E_NOT_FOUND) return true;
  if (error) *error = (folder / "directory.db").string() + ": " + statusText(status);
  return false;
}

namespace {

struct StandardFolder {
  const char* name;
  const char* containerClass;
  ULONG storeTag;  // entry id kept on the store, or 0
  ULONG rootTag;   // entry id kept on the root folder, or 0
};

// Inbox must stay first: createMailbox takes the first folder made as the receive folder.
constexpr StandardFolder kStandardFolders[] = {
    {"Inbox", "IPF.Note", 0, 0},
    {"Outbox", "IPF.Note", PR_IPM_OUTBOX_ENTRYID, 0},
    {"Sent Items", "IPF.Note", PR_IPM_SENTMAIL_ENTRYID, 0},
    {"Deleted Items", "IPF.Note", PR_IPM_WASTEBASKET_ENTRYID, 0},
    {"Calendar", "IPF.Appointment", 0, PR_IPM_APPOINTMENT_ENTRYID},
    {"Contacts", "IPF.Contact", 0, PR_IPM_CONTACT_ENTRYID},
    {"Journal", "IPF.Journal", 0, PR_IPM_JOURNAL_ENTRYID},
    {"Notes", "IPF.StickyNote", 0, PR_IPM_NOTE_ENTRYID},
    {"Tasks", "IPF.Task", 0, PR_IPM_TASK_ENTRYID},
    {"Drafts", "IPF.Note", 0, PR_IPM_DRAFTS_ENTRYID},
};

// A null container class leaves that property out, as for the top of the store.
PropMap folderProps(const std::string& name, const char* containerClass) {
  PropMap p;
  p[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, wideOfUtf8(name));
  p[PROP_ID(PR_FOLDER_TYPE)] = Value::ofLong(PR_FOLDER_TYPE, FOLDER_GENERIC);
  if (containerClass)
    p[PROP_ID(PR_CONTAINER_CLASS_W)] = Value::ofText(PR_CONTAINER_CLASS_W, wideOfUtf8(containerClass));
  return p;
}

}  // namespace

bool createMailbox(const std::filesystem::path& folder, const std::string& name,
                   const std::string& displayName, std::string* error) {
  auto file = mailboxFile(folder, name);
  if (!file) {
    if (error) *error = "bad mailbox name: " + name;
    return false;
  }
  // The file is made, then opened again to fill it.
  if (!Mailbox::create(*file, displayName, error)) return false;
  std::shared_ptr<Mailbox> box;
  if (Mailbox::open(*file, &box) != S_OK) {
    if (error) *error = "cannot open " + file->string();
    return false;
  }
  std::lock_guard guard(box->lock());
  // One transaction covers every folder insert and property write below.
  Transaction tx(box->db());
  PropMap storeProps;
  PropMap rootProps;
  // The store and root properties are read first, so the new entry ids are merged into them rather
  // than replacing them.
  const bool read =
      box->props(box->storeId(), &storeProps) == S_OK && box->props(box->rootId(), &rootProps) == S_OK;
  auto subtree = read ? box->insert(Kind::Folder, box->rootId(), 0, 0) : std::nullopt;
  // Each later step runs only while ok holds; the first failure skips the rest.
  bool ok =
      tx.began() && subtree && box->replaceProps(*subtree, folderProps("Top of Information Store", nullptr));
  if (ok)
    storeProps[PROP_ID(PR_IPM_SUBTREE_ENTRYID)] =
        Value::ofBytes(PR_IPM_SUBTREE_ENTRYID, box->entryId(*subtree));
  // Zero means no folder has been taken yet. The first folder made, Inbox, becomes the receive
  // folder.
  std::int64_t inbox = 0;
  for (const StandardFolder& standard : kStandardFolders) {
    if (!ok) break;
    auto id = box->insert(Kind::Folder, *subtree, 0, 0);
    ok = id && box->replaceProps(*id, folderProps(standard.name, standard.containerClass));
    if (!ok) break;
    if (!inbox) inbox = *id;
    // Each id is recorded on the store or the root as the table says. For example, Outbox goes to
    // the store's PR_IPM_OUTBOX_ENTRYID and Calendar to the root's PR_IPM_APPOINTMENT_ENTRYID.
    // Inbox is reached only through the receive folder.
    if (standard.storeTag)
      storeProps[PROP_ID(standard.storeTag)] = Value::ofBytes(standard.storeTag, box->entryId(*id));
    if (standard.rootTag)
      rootProps[PROP_ID(standard.rootTag)] = Value::ofBytes(standard.rootTag, box->entryId(*id));
  }
  // Store::load hides this property, and GetReceiveFolder reads it.
  if (ok) storeProps[PROP_ID(kReceiveFolderTag)] = Value::ofBytes(kReceiveFolderTag, box->entryId(inbox));
  // The merged properties are written, and the commit runs, only if every folder was made.
  ok = ok && box->replaceProps(box->storeId(), storeProps) && box->replaceProps(box->rootId(), rootProps) &&
       tx.commit();
  if (!ok && error) *error = "cannot fill " + file->string() + ": " + box->db().lastError();
  return ok;
}

// Replaces a profile in full. Its default flag is set, and its services and sections are dropped.
// When a name is given, one service is added with a fresh random 16-byte uid, plus two section
// properties holding the unresolved name and server.
bool putProfile(const std::filesystem::path& folder, const std::string& profile,
                const std::string& distinguishedName, const std::string& server, bool isDefault,
                std::string* error) {
  if (profile.empty()) {
    if (error) *error = "a profile needs a name";
    return false;
  }
  auto db = openProfiles(folder, true, error);
  if (!db) return false;
  Transaction tx(*db);
  // A new default clears the flag on every profile before this one is written with it.
  if (isDefault) db->exec("UPDATE profiles SET is_default = 0");
  Statement put(db->handle(), "INSERT OR REPLACE INTO profiles(name, is_default) VALUES(?, ?)");
  put.bind(1, profile).bind(2, static_cast<std::int64_t>(isDefault ? 1 : 0));
  Statement drop(db->handle(), "DELETE FROM services WHERE profile = ?");
  drop.bind(1, profile);
  Statement dropSections(db->handle(), "DELETE FROM sections WHERE profile = ?");
  dropSections.bind(1, profile);
  Bytes uid(16);
  // RAND_bytes returns 1 on success. The uid is drawn even when no service follows.
  bool ok = tx.began() && put.run() && drop.run() && dropSections.run() && RAND_bytes(uid.data(), 16) == 1;
  // An empty distinguished name leaves the profile with no services.
  if (ok && !distinguishedName.empty()) {
    Statement service(db->handle(),
                      "INSERT INTO services(uid, profile, service, display_name) VALUES(?, ?, ?, ?)");
    service.bind(1, uid)
        .bind(2, profile)
        .bind(3, std::string("MSEMS"))
        .bind(4, std::string("Microsoft Exchange"));
    ok = service.run() &&
         putSectionProp(*db, profile, uid,
                        Value::ofText(PR_PROFILE_UNRESOLVED_NAME, wideOfUtf8(distinguishedName))) &&
         putSectionProp(*db, profile, uid, Value::ofText(PR_PROFILE_UNRESOLVED_SERVER, wideOfUtf8(server)));
  }
  // The commit runs only when every write succeeded.
  ok = ok && tx.commit();
  if (!ok && error) *error = "profiles: " + db->lastError();
  return ok;
}

}  // namespace mapi::data
