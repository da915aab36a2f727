// A seeded Notes data folder and registry folder for each test: one user
// (Jane Doe) whose Account document, configuration profile and IT policy
// live in the profiles database on Mail1, plus her user sync database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "CapturedLog.h"
#include "notes/fixture.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/runtime.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/session_entry.h"
#include "qvnotes/session_seams.h"
#include "seeded_notes_fixture.h"
#include "win/clock.h"

namespace qvnotes::test {

using qvlog::testing::clearLog;
using qvlog::testing::loggedLines;
using qvlog::testing::loggedText;

// Server, user and profiles path match those written into sessionFixtureJson; kProfilesPath is the
// form noteText passes straight to NSFDbOpen.
inline constexpr const char* kServer = "CN=Mail1/O=Acme";
inline constexpr const char* kUser = "CN=Jane Doe/O=Acme";
inline constexpr const char* kProfilesPath = "CN=Mail1/O=Acme!!QVH\\QuorvelProfiles.nsf";
// The first note of a fresh database gets this id.
inline constexpr notes::NOTEID kPolicyNoteId = 8452;

// Tag 0x60 set (do not keep sent mail) and the message "Read me".
inline constexpr const char* kDesktopPolicyHex = "6001015007526561642D6D65";

// Builds the Account note's items as comma-joined JSON objects. user, deleted and disabled are
// spliced in without escaping, so they must not contain quotes or backslashes. extra is appended
// after the last item, so a non-empty value must begin with a comma. ITPolicyID carries the same
// number as kPolicyNoteId, the id of the ITPolicy note, which is the first note of the profiles
// database.
inline std::string accountItems(const std::string& user, const std::string& extra, const char* deleted = "0",
                                const char* disabled = "0") {
  return R"({"name": "Form", "type": "text", "value": "Account"},
            {"name": "Username", "type": "text", "value": ")" +
         user + R"("},
            {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
            {"name": "MailFile", "type": "text", "value": "mail\\jdoe.nsf"},
            {"name": "StateDBName", "type": "text", "value": "QVH\\state\\jdoe.nsf"},
            {"name": "Signature", "type": "text", "value": "Jane Doe\u0000Acme"},
            {"name": "Deleted", "type": "text", "value": ")" +
         std::string(deleted) + R"("},
            {"name": "AdminDisabled", "type": "text", "value": ")" +
         std::string(disabled) + R"("},
            {"name": "ServiceBook", "type": "text", "value": "Book"},
            {"name": "KVNCurrentEncryptionKeyText", "type": "text", "value": "0123456789ABCDEF"},
            {"name": "DeviceIdType", "type": "number", "value": 1},
            {"name": "DeviceAddress", "type": "number", "value": 305419896},
            {"name": "ITPolicyID", "type": "number", "value": 8452},
            {"name": "KeyDate", "type": "time", "value": "2024-02-01T09:30:00.00Z"})" +
         extra;
}

// The fixture; `account` replaces the Account document's items.
inline std::string sessionFixtureJson(const std::string& account, const std::string& idPassword = "",
                                      const std::string& moreNotes = "") {
  // The ID file entry gets a password field only when idPassword is non-empty; otherwise the ID
  // opens without one.
  std::string id = R"({"path": "user.id", "name": "CN=Jane Doe/O=Acme")";
  if (!idPassword.empty()) id += R"(, "password": ")" + idPassword + "\"";
  id += "}";
  // notes.ini lists QVNotes.dll between two other add-ins, so a test can see it removed. The
  // profiles database holds the ITPolicy note, then the Account note, then the public
  // configuration profile, then moreNotes, which must begin with a comma when given. The mail
  // database is empty.
  return R"({
  "notesIni": {"KeyFilename": "user.id", "TimeZone": "0", "DST": "0",
               "EXTMGR_ADDINS": "Left.dll,QVNotes.dll,Right.dll", "Location": "Office,1,0"},
  "idFiles": [)" +
         id + R"(],
  "servers": ["CN=Mail1/O=Acme"],
  "databases": [
    {"path": "names.nsf", "title": "Address Book",
     "views": [{"title": "Locations", "selection": "Form = \"Location\"", "columns": ["Name"]}],
     "notes": [
       {"items": [{"name": "Form", "type": "text", "value": "Location"},
                  {"name": "Name", "type": "text", "value": "Office"},
                  {"name": "LocationType", "type": "text", "value": "0"},
                  {"name": "MailType", "type": "text", "value": "0"},
                  {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
                  {"name": "MailFile", "type": "text", "value": "mail\\jdoe.nsf"}]}]},
    {"server": "CN=Mail1/O=Acme", "path": "mail\\jdoe.nsf", "title": "Jane Doe"},
    {"server": "CN=Mail1/O=Acme", "path": "QVH\\QuorvelProfiles.nsf", "title": "Handheld Profiles",
     "notes": [
       {"items": [{"name": "Form", "type": "text", "value": "ITPolicy"},
                  {"name": "ITPolicyDisplayName", "type": "text", "value": "Sales policy"},
                  {"name": "ITPolicyDevicePolicy", "type": "binary", "datatype": 3584, "value": "0102"},
                  {"name": "ITPolicyDesktopPolicy", "type": "binary", "datatype": 3584,
                   "value": ")" +
         std::string(kDesktopPolicyHex) + R"("}]},
       {"items": [)" +
         account + R"(]},
       {"profile": {"name": "kvn_configuration_info_public", "user": ""},
        "items": [{"name": "ExternalServices", "type": "number", "value": 2},
                  {"name": "OTAFolderManagementEnabled", "type": "number", "value": 1},
                  {"name": "OTAFolderManagementServerSupport", "type": "number", "value": 3.7},
                  {"name": "ALPEnabled", "type": "number", "value": 1},
                  {"name": "ServerCapabilities", "type": "text", "value": "<capabilities/>"},
                  {"name": "ServerSettings", "type": "text", "value": "<settings/>"}]})" +
         moreNotes + R"(]},
    {"server": "CN=Mail1/O=Acme", "path": "QVH\\state\\jdoe.nsf", "title": "Sync state",
     "views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""}]}
  ]})";
}

// Extends the seeded-folder fixture with a log cleared for each test, plus helpers that open a
// session or read and change notes directly through the Notes API.
class SessionFixture : public SeededNotesFixture {
 protected:
  void SetUp() override {
    SeededNotesFixture::SetUp();
    // Cleared after the base SetUp, so each test's log checks see only its own lines.
    clearLog();
  }

  // Seeds the standard folder: a default Account for kUser and an ID without a password.
  void seedDefault() { seed(sessionFixtureJson(accountItems(kUser, ""))); }

  // A session with the runtime started and the Account settings read.
  NotesSession* openProfile(int expected = kDirectivesRejected) {
    // Both calls are checked with EXPECT, so a failure is reported and the current session is
    // still returned, null or not; pass another expected code when the seed changes what
    // openUserProfile returns.
    EXPECT_EQ(openNotesSession("Sent from my handheld", nullptr), 0);
    EXPECT_EQ(openUserProfile(kServer, "", false), expected);
    return currentSession();
  }

  // Reads a text item of the Account document straight from the database.
  std::string accountText(const char* item) {
    // Uses the note id that the open session found for the Account, so a session must be open.
    return noteText(kProfilesPath, currentSession()->accountNoteId(), item);
  }

  static std::string noteText(const char* path, notes::NOTEID id, const char* item) {
    notes::DBHANDLE db = 0;
    notes::NOTEHANDLE note = 0;
    std::string result = "<none>";
    if (notes::NSFDbOpen(path, &db) != notes::NOERROR) return "<no database>";
    if (notes::NSFNoteOpen(db, id, 0, &note) == notes::NOERROR) {
      if (notes::NSFItemIsPresent(note, item, static_cast<notes::WORD>(std::strlen(item)))) {
        char buffer[4096] = {};
        notes::WORD n = notes::NSFItemGetText(note, item, buffer, sizeof buffer);
        result.assign(buffer, n);
      }
      notes::NSFNoteClose(note);
    }
    notes::NSFDbClose(db);
    return result;
  }

  // Returns -1 when the database or the note does not open; otherwise whatever NSFItemGetNumber
  // leaves in value, which starts at -1.
  static double noteNumber(const char* path, notes::NOTEID id, const char* item) {
    notes::DBHANDLE db = 0;
    notes::NOTEHANDLE note = 0;
    double value = -1;
    if (notes::NSFDbOpen(path, &db) != notes::NOERROR) return value;
    if (notes::NSFNoteOpen(db, id, 0, &note) == notes::NOERROR) {
      notes::NSFItemGetNumber(note, item, &value);
      notes::NSFNoteClose(note);
    }
    notes::NSFDbClose(db);
    return value;
  }

  // Changes one text item of a note behind the session's back.
  static void setNoteText(const char* path, notes::NOTEID id, const char* item, const std::string& value) {
    notes::DBHANDLE db = 0;
    notes::NOTEHANDLE note = 0;
    ASSERT_EQ(notes::NSFDbOpen(path, &db), notes::NOERROR);
    ASSERT_EQ(notes::NSFNoteOpen(db, id, 0, &note), notes::NOERROR);
    // The value's length is cast to WORD, so values must fit a 16-bit length.
    notes::NSFItemSetText(note, item, value.data(), static_cast<notes::WORD>(value.size()));
    ASSERT_EQ(notes::NSFNoteUpdate(note, 0), notes::NOERROR);
    notes::NSFNoteClose(note);
    notes::NSFDbClose(db);
  }
};

}  // namespace qvnotes::test
