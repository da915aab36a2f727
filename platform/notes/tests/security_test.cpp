/*
 * Tests the ID file and password layer of the Notes runtime. Opening a server database raises an
 * EM_GETPASSWORD extension-manager event only when the ID is protected. A hook that copies the
 * right password in unlocks the ID for the rest of that runtime, and a restarted runtime asks
 * again. The global HookLog is the one channel between passwordHook and the tests, and SetUp
 * resets it. The remaining tests check what the ID file holds, how missing or damaged files fail,
 * how LMBCS and UTF-8 names round-trip, and how distinguished names are abbreviated and
 * canonicalized.
 */
#include "notes/security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "notes/lmbcs.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

// Written by passwordHook and read by the tests: calls counts every callback whatever its event,
// while lastEvent and owner keep only the latest values.
struct HookLog {
  int calls = 0;
  WORD lastEvent = 0;
  std::string owner;
  const char* answer = nullptr;  // null: let Notes go on
};
// Global because the callback receives nothing but the EMRECORD, so it has no other way to reach
// test state.
HookLog gHook;

// Handles only EM_GETPASSWORD when an answer is set. It records the owner name, copies the answer
// without a terminator, writes its length through retLength and returns
// ERR_BSAFE_EXTERNAL_PASSWORD so the runtime uses it. Every other call is still counted and
// returns ERR_EM_CONTINUE.
STATUS passwordHook(EMRECORD* record) {
  ++gHook.calls;
  gHook.lastEvent = record->EId;
  if (record->EId != EM_GETPASSWORD || gHook.answer == nullptr) return ERR_EM_CONTINUE;
  auto* args = static_cast<EMGETPASSWORDARGS*>(record->Ap);
  // OwnerName may be null; storing an empty string keeps the later comparison from reading through
  // a null pointer.
  gHook.owner = args->OwnerName ? args->OwnerName : "";
  // The answer is cut to MaxPwdLen bytes, so a 20-byte answer with MaxPwdLen 16 copies 16. An
  // empty answer gives n = 0, which the runtime treats as a wrong password.
  WORD n = static_cast<WORD>(std::min<size_t>(std::strlen(gHook.answer), args->MaxPwdLen));
  std::memcpy(args->retPassword, gHook.answer, n);
  *args->retLength = n;
  return ERR_BSAFE_EXTERNAL_PASSWORD;
}

class SecurityTest : public NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    // Without this reset, counts and an answer left by an earlier test would change what the next
    // test sees.
    gHook = HookLog{};
    // Registers the server whose folder under servers/mail1_acme receives the qvh subfolder that
    // makeServerDb creates.
    addServer("mail1_acme");
  }
  // Calling it a second time rewrites user.id in place. That is how a test protects the ID after
  // the server database already exists.
  void makeId(const char* password) {
    ASSERT_EQ(createIdFile((dir() / "user.id").string(), "CN=Jane Doe/OU=Sales/O=Acme", password, 1000),
              NOERROR);
  }
  // Returns only the status, closing any handle the open produced at once, so each call is a fresh
  // attempt that needs the ID unlocked.
  STATUS openServerDb() {
    DBHANDLE db = 0;
    STATUS s = NSFDbOpenExtended("Mail1/Acme!!QVH\\QuorvelProfiles.nsf", DBOPEN_CLUSTER_FAILOVER, 0, nullptr,
                                 &db, nullptr, nullptr);
    if (db) NSFDbClose(db);
    return s;
  }
  // The order matters: the folder must exist, then an unprotected ID lets the create run without
  // any password event.
  void makeServerDb() {
    std::filesystem::create_directories(dir() / "servers" / "mail1_acme" / "qvh");
    // Created while the ID is still unprotected.
    makeId(nullptr);
    ASSERT_EQ(NSFDbCreate("Mail1/Acme!!QVH\\QuorvelProfiles.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    // The restart discards whatever the creation left unlocked, so each test begins with a runtime
    // that has not yet been asked for a password.
    ASSERT_EQ(restartNotes(), NOERROR);
  }
};

// The hook is registered yet never called, which shows that an unprotected ID raises no password
// event at all.
TEST_F(SecurityTest, UnprotectedIdOpensServerDatabasesWithoutAsking) {
  makeServerDb();
  HEMREGISTRATION reg = 0;
  ASSERT_EQ(EMRegister(EM_GETPASSWORD, EM_REG_BEFORE, passwordHook, 0, &reg), NOERROR);
  EXPECT_EQ(openServerDb(), NOERROR);
  EXPECT_EQ(gHook.calls, 0);
  char name[MAXUSERNAME];
  ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
  EXPECT_STREQ(name, "CN=Jane Doe/OU=Sales/O=Acme");
}

TEST_F(SecurityTest, ProtectedIdAsksTheHooksAndNeverPrompts) {
  makeServerDb();
  makeId("s3cret pass");
  EXPECT_EQ(openServerDb(), ERR_NO_PASSWORD);  // nobody answers

  HEMREGISTRATION silent = 0, answering = 0;
  ASSERT_EQ(EMRegister(EM_GETPASSWORD, EM_REG_BEFORE, passwordHook, 0, &silent), NOERROR);
  // A hook with no answer continues, so the open still fails; lastEvent shows the hook was
  // nevertheless asked.
  EXPECT_EQ(openServerDb(), ERR_NO_PASSWORD);
  EXPECT_EQ(gHook.lastEvent, EM_GETPASSWORD);

  gHook.answer = "wrong";
  EXPECT_EQ(openServerDb(), ERR_WRONG_PASSWORD);
  gHook.answer = "";
  EXPECT_EQ(openServerDb(), ERR_WRONG_PASSWORD);  // an empty answer is no password

  gHook.answer = "s3cret pass";
  // The count is reset so the checks below measure only the unlocking open and the one after it.
  gHook.calls = 0;
  EXPECT_EQ(openServerDb(), NOERROR);
  EXPECT_EQ(gHook.owner, "CN=Jane Doe/OU=Sales/O=Acme");
  EXPECT_EQ(gHook.calls, 1);
  EXPECT_EQ(openServerDb(), NOERROR);  // unlocked for the rest of the runtime
  EXPECT_EQ(gHook.calls, 1);
  (void)answering;

  // Local databases never need the password.
  ASSERT_EQ(restartNotes(), NOERROR);
  // Created and opened after the restart, while the ID is still locked.
  EXPECT_EQ(NSFDbCreate("local.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  DBHANDLE db = 0;
  EXPECT_EQ(NSFDbOpen("local.nsf", &db), NOERROR);
  EXPECT_EQ(openServerDb(), ERR_NO_PASSWORD);           // a new runtime asks again
  EXPECT_EQ(EMDeregister(silent), ERR_INVALID_HANDLE);  // ended with the old runtime
}

// Deregistration takes effect at once: the hook holds the right answer but is never called.
TEST_F(SecurityTest, DeregisteredHooksAreNotAsked) {
  makeServerDb();
  makeId("pw");
  HEMREGISTRATION reg = 0;
  gHook.answer = "pw";
  ASSERT_EQ(EMRegister(EM_GETPASSWORD, EM_REG_BEFORE, passwordHook, 0, &reg), NOERROR);
  ASSERT_EQ(EMDeregister(reg), NOERROR);
  EXPECT_EQ(openServerDb(), ERR_NO_PASSWORD);
  EXPECT_EQ(gHook.calls, 0);
}

// Reads user.id back as text and checks three things: the password never appears in it, a salt key
// does, and rewriting with the same password yields different content. Group read permission is
// also cleared.
TEST_F(SecurityTest, IdFileKeepsOnlyASaltedHash) {
  makeId("PlainTextPassword");
  std::ifstream in(dir() / "user.id");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("PlainTextPassword"), std::string::npos);
  EXPECT_NE(text.str().find("\"salt\""), std::string::npos);
  auto first = text.str();
  makeId("PlainTextPassword");
  std::ifstream again(dir() / "user.id");
  std::stringstream second;
  second << again.rdbuf();
  EXPECT_NE(first, second.str());  // a new salt each time
  EXPECT_EQ(std::filesystem::status(dir() / "user.id").permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

// With no user.id both the name lookup and the server open report ERR_NO_ID_FILE; a name that is a
// number is refused as corrupt.
TEST_F(SecurityTest, MissingOrDamagedIdFiles) {
  char name[MAXUSERNAME];
  EXPECT_EQ(SECKFMGetUserName(name), ERR_NO_ID_FILE);
  EXPECT_EQ(openServerDb(), ERR_NO_ID_FILE);
  { std::ofstream(dir() / "user.id") << "{\"name\": 5}"; }
  EXPECT_EQ(SECKFMGetUserName(name), ERR_ID_FILE_CORRUPT);
  {
    // A record with a valid name but this password block is also refused as corrupt.
    std::ofstream(dir() / "user.id")
        << "{\"name\":\"CN=A/O=B\",\"password\":{\"salt\":\"zz\",\"hash\":\"00\",\"iterations\":5}}";
  }
  EXPECT_EQ(SECKFMGetUserName(name), ERR_ID_FILE_CORRUPT);
}

// Names are LMBCS at the API and UTF-8 in the file: a name with accented
// letters is written and read back as it was.
TEST_F(SecurityTest, AnAccentedNameIsKeptWhole) {
  const std::string name = "CN=J\x81rgen M\x81ller/O=Acme";  // "ü" is one LMBCS byte
  const std::string path = (dir() / "user.id").string();
  ASSERT_EQ(createIdFile(path, name, nullptr, 1000), NOERROR);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The accented letters reach the file as UTF-8.
  EXPECT_NE(text.str().find("CN=Jürgen Müller/O=Acme"), std::string::npos) << text.str();
  // The extra zeroed byte leaves room for a terminator after a name of MAXUSERNAME bytes.
  char back[MAXUSERNAME + 1] = {};
  ASSERT_EQ(SECKFMGetUserName(back), NOERROR);
  EXPECT_EQ(std::string(back), name);
  std::string read;
  std::optional<IdPasswordRecord> record;
  // readIdFile returns the name converted back to LMBCS, byte for byte as it was given.
  ASSERT_TRUE(readIdFile(path, &read, &record));
  EXPECT_EQ(read, name);
  // No name, no ID file.
  EXPECT_EQ(createIdFile(path, "", nullptr, 1000), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(restoreIdFile(path, "", nullptr), ERR_INVALID_ARGUMENT);
  // The refused calls left the earlier file untouched.
  ASSERT_TRUE(readIdFile(path, &read, &record));
  EXPECT_EQ(read, name);
}

// notes.ini names the ID file in LMBCS; the file keeps its name as the
// file system knows it (UTF-8).
TEST_F(SecurityTest, AnIdFileNamedWithAccentedLettersIsFound) {
  // The folder and file carry UTF-8 names, while the ini line below names them with LMBCS bytes
  // and a forward slash; the lookup must convert between the two to find the file.
  std::filesystem::create_directories(dir() / "Jürgen");
  ASSERT_EQ(createIdFile((dir() / "Jürgen" / "Müller.id").string(), "CN=Jane Doe/O=Acme", nullptr, 1000),
            NOERROR);
  writeIni("[Notes]\r\nKeyFilename=J\x81rgen/M\x81ller.id\r\n");
  char name[MAXUSERNAME + 1] = {};
  ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
  EXPECT_STREQ(name, "CN=Jane Doe/O=Acme");
}

// Abbreviation drops the CN=, OU=, O= and C= labels. Canonicalizing an unlabeled name makes the
// first part CN and the last part O, except that in these cases a final two-letter part such as US
// becomes C with the part before it as O. A name with no slash, or an address, comes back
// unchanged, and lowercase labels are uppercased.
TEST_F(SecurityTest, NamesAbbreviateAndCanonicalize) {
  struct Case {
    const char* input;
    const char* abbreviated;
    const char* canonical;
  } cases[] = {
      {"CN=Jane Doe/OU=Sales/O=Acme/C=US", "Jane Doe/Sales/Acme/US", "CN=Jane Doe/OU=Sales/O=Acme/C=US"},
      {"Jane Doe/Sales/Acme/US", "Jane Doe/Sales/Acme/US", "CN=Jane Doe/OU=Sales/O=Acme/C=US"},
      {"Jane Doe/Acme", "Jane Doe/Acme", "CN=Jane Doe/O=Acme"},
      {"Jane Doe/East/Sales/Acme", "Jane Doe/East/Sales/Acme", "CN=Jane Doe/OU=East/OU=Sales/O=Acme"},
      {"Jane/Acme/US", "Jane/Acme/US", "CN=Jane/O=Acme/C=US"},
      {"cn=Jane/o=Acme", "Jane/Acme", "CN=Jane/O=Acme"},
      {"Jane Doe", "Jane Doe", "Jane Doe"},
      {"jane@acme.example", "jane@acme.example", "jane@acme.example"},
  };
  for (const auto& c : cases) {
    char out[MAXUSERNAME];
    WORD length = 0;
    ASSERT_EQ(DNAbbreviate(0, nullptr, c.input, out, sizeof out, &length), NOERROR);
    EXPECT_STREQ(out, c.abbreviated) << c.input;
    // The length counts the characters without the terminator, e.g. 22 for "Jane
    // Doe/Sales/Acme/US".
    EXPECT_EQ(length, std::strlen(c.abbreviated));
    ASSERT_EQ(DNCanonicalize(0, nullptr, c.input, out, sizeof out, &length), NOERROR);
    EXPECT_STREQ(out, c.canonical) << c.input;
  }
  char small[4];
  // "Jane/Acme" needs 10 bytes with its terminator, more than the 4 given.
  EXPECT_EQ(DNAbbreviate(0, nullptr, "CN=Jane/O=Acme", small, sizeof small, nullptr), ERR_BUFFER_TOO_SMALL);
}

}  // namespace
}  // namespace notes::test
