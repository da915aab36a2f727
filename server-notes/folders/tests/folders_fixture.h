// A seeded data folder for the folder tests: Jane Doe's Account on Mail1,
// her mail file with folder design notes, and her user sync database with
// the vUserInfo and vMailFolders views.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "notes/fixture.h"
#include "notes/nsfdb.h"
#include "notes/runtime.h"
#include "qvnotes/mail_folders.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/session_entry.h"
#include "qvnotes/session_seams.h"
#include "seeded_notes_fixture.h"
#include "win/clock.h"

namespace qvnotes::test {

// Same server name that foldersFixtureJson writes literally into every seeded database;
// openSession passes it to openUserProfile.
inline constexpr const char* kServer = "CN=Mail1/O=Acme";
// Server and path joined by "!!"; the C++ escape leaves one backslash, matching the mail file
// seeded as mail\jdoe.nsf on Mail1.
inline constexpr const char* kMailPath = "CN=Mail1/O=Acme!!mail\\jdoe.nsf";
// The user sync database, at the same path that the Account note's StateDBName names; the tests
// open it through ScopedDb.
inline constexpr const char* kSyncPath = "CN=Mail1/O=Acme!!QVH\\state\\jdoe.nsf";
inline constexpr char16_t kRoot[] = u"Jane Doe/Acme";

// One folder design note of the mail file.
struct FolderDesign {
  // flags defaults to "F" and is copied into the view's "flags" value unchanged.
  FolderDesign(const char* t, const char* f = "F") : title(t), flags(f) {}
  std::string title;
  std::string flags;
};

// Builds the body of the mail file's "views" array, one object per folder in input order; an empty
// vector gives an empty string and so an empty array. Only backslashes in titles are escaped, so
// titles and flags are expected to hold no double quote.
inline std::string designJson(const std::vector<FolderDesign>& folders) {
  std::string out;
  for (const FolderDesign& f : folders) {
    // The comma goes only between objects, never before the first one.
    if (!out.empty()) out += ",";
    std::string title;
    // Each backslash is doubled, so the title Projects\Acme is written as Projects\\Acme and
    // parses back to a single backslash.
    for (char c : f.title) title += c == '\\' ? std::string("\\\\") : std::string(1, c);
    out += R"({"title": ")" + title + R"(", "flags": ")" + f.flags + "\"}";
  }
  return out;
}

// serverSupport: the OTAFolderManagementServerSupport number; syncNotes:
// extra notes of the user sync database (JSON objects, comma-separated).
// redirectList: a JSON array of RedirectFolderNames entries, or empty.
inline std::string foldersFixtureJson(const std::vector<FolderDesign>& folders, double serverSupport,
                                      const std::string& syncNotes = "",
                                      const std::string& redirectList = "") {
  // The fUserInfo note. RedirectFolderNames is spliced in between Form and UserName only when
  // redirectList is non-empty, and its trailing comma keeps the items array valid.
  std::string userInfo =
      R"({"items": [{"name": "Form", "type": "text", "value": "fUserInfo"},)" +
      (redirectList.empty()
           ? std::string()
           : R"({"name": "RedirectFolderNames", "type": "textlist", "value": )" + redirectList + "},") +
      R"({"name": "UserName", "type": "text", "value": "CN=Jane Doe/O=Acme"}]})";
  // Seeds four databases: names.nsf with an Office Location pointing at Mail1 and mail\jdoe.nsf,
  // the mail file with the folder designs as views, the profile database with the Account note and
  // a profile note carrying serverSupport, and the sync database with the user info note first and
  // any syncNotes after it. std::to_string of a double prints six decimals, for example 0 becomes
  // 0.000000, which is still a valid JSON number.
  return R"({
  "notesIni": {"KeyFilename": "user.id", "TimeZone": "0", "DST": "0", "Location": "Office,1,0"},
  "idFiles": [{"path": "user.id", "name": "CN=Jane Doe/O=Acme"}],
  "servers": ["CN=Mail1/O=Acme"],
  "databases": [
    {"path": "names.nsf", "title": "Address Book",
     "views": [{"title": "Locations", "selection": "Form = \"Location\"", "columns": ["Name"]}],
     "notes": [{"items": [{"name": "Form", "type": "text", "value": "Location"},
                          {"name": "Name", "type": "text", "value": "Office"},
                          {"name": "MailType", "type": "text", "value": "0"},
                          {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
                          {"name": "MailFile", "type": "text", "value": "mail\\jdoe.nsf"}]}]},
    {"server": "CN=Mail1/O=Acme", "path": "mail\\jdoe.nsf", "title": "Jane Doe",
     "views": [)" +
         designJson(folders) + R"(]},
    {"server": "CN=Mail1/O=Acme", "path": "QVH\\QuorvelProfiles.nsf", "title": "Handheld Profiles",
     "notes": [
       {"items": [{"name": "Form", "type": "text", "value": "Account"},
                  {"name": "Username", "type": "text", "value": "CN=Jane Doe/O=Acme"},
                  {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
                  {"name": "MailFile", "type": "text", "value": "mail\\jdoe.nsf"},
                  {"name": "StateDBName", "type": "text", "value": "QVH\\state\\jdoe.nsf"},
                  {"name": "Deleted", "type": "text", "value": "0"},
                  {"name": "AdminDisabled", "type": "text", "value": "0"}]},
       {"profile": {"name": "kvn_configuration_info_public", "user": ""},
        "items": [{"name": "OTAFolderManagementEnabled", "type": "number", "value": 1},
                  {"name": "OTAFolderManagementServerSupport", "type": "number", "value": )" +
         std::to_string(serverSupport) + R"(}]}]},
    {"server": "CN=Mail1/O=Acme", "path": "QVH\\state\\jdoe.nsf", "title": "Sync state",
     "views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""},
               {"title": "vMailFolders", "selection": "Form = \"fMailFolder\"",
                "columns": ["FolderID", "FolderName", "FolderType", "FolderAttributes", "FolderRedirect"]}],
     "notes": [)" +
         userInfo + (syncNotes.empty() ? "" : "," + syncNotes) + R"(]}
  ]})";
}

// A folder document for the seeded user sync database.
inline std::string folderDocJson(double id, const std::string& name, int type = 5, int attributes = 0,
                                 int redirect = 0, const std::string& unid = "") {
  std::string escaped;
  // Uses the same backslash doubling as designJson.
  for (char c : name) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::string out = "{";
  // The "unid" key is written only when a unid is given.
  if (!unid.empty()) out += R"("unid": ")" + unid + R"(", )";
  // The id is a double so that values such as 4294967294 (0xFFFFFFFE) fit; std::to_string writes
  // them as 4294967294.000000. The defaults give FolderType 5 with attributes and redirect 0.
  out += R"("items": [{"name": "Form", "type": "text", "value": "fMailFolder"},
                     {"name": "FolderID", "type": "number", "value": )" +
         std::to_string(id) + R"(},
                     {"name": "FolderName", "type": "text", "value": ")" +
         escaped + R"("},
                     {"name": "FolderType", "type": "number", "value": )" +
         std::to_string(type) + R"(},
                     {"name": "FolderAttributes", "type": "number", "value": )" +
         std::to_string(attributes) + R"(},
                     {"name": "FolderRedirect", "type": "number", "value": )" +
         std::to_string(redirect) + "}]}";
  return out;
}

// Combines the seeded data folder with a session whose folder seam points at this fixture's own
// MailFolderStore.
class FoldersFixture : public SeededNotesFixture {
 protected:
  // A session with the folder store installed.
  NotesSession* openSession() {
    // The seams are installed before the session opens, so the new session picks up &_store.
    SessionSeams seams;
    seams.folders = &_store;
    installSessionSeams(seams);
    // EXPECT rather than ASSERT: a failed open is recorded and the profile is still opened;
    // callers check the returned pointer, which may be null.
    EXPECT_EQ(openNotesSession("Sent from my handheld", nullptr), 0);
    openUserProfile(kServer, "", false);
    return currentSession();
  }

  // A member, so it outlives every session opened by openSession that points at it.
  MailFolderStore _store;
};

// Opens a database of the data folder for the length of a test step.
class ScopedDb {
 public:
  // A failed open is recorded as a test failure with the path, and the object is still
  // constructed.
  explicit ScopedDb(const char* path) { EXPECT_EQ(notes::NSFDbOpen(path, &_db), notes::NOERROR) << path; }
  ~ScopedDb() {
    // Only a non-zero handle is closed.
    if (_db != 0) notes::NSFDbClose(_db);
  }
  // The handle stays owned by this object; callers must not close it.
  [[nodiscard]] notes::DBHANDLE get() const { return _db; }

 private:
  notes::DBHANDLE _db = 0;
};

}  // namespace qvnotes::test
