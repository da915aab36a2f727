/*
 * Loads the plug-in once per test process and keeps its call table, calendar installer and handle
 * in one static, so every test shares the same loaded library. SetUp checks that load, then writes
 * the registry key and local settings that name the server. beginSessionWith seeds the data
 * folder, opens the session through the table and records the Account note id. The document
 * helpers then read or write that note through the test's own Notes runtime, starting and ending
 * the runtime around each use.
 */
#include "plugin_fixture.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/notes_local_settings.h"
#include "win/registry.h"

namespace qvnotes::test {

namespace {

struct LoadedPlugin {
  LoadedPlugin() {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than mid-test. On
    // failure the handle stays null and result stays -1, which SetUp reports with dlerror.
    handle = dlopen(QVSERVERNOTES_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(handle, kvn::kServerCallTableExport));
    install = reinterpret_cast<PluginFixture::InstallCalendar>(dlsym(handle, "QVNInstallCalendarServices"));
    // The result is whatever acquireServerCallTable returns for the exported entry, and SetUp
    // demands 0.
    result = kvn::acquireServerCallTable(entry, &table);
  }
  void* handle = nullptr;
  kvn::ServerCallTable table{};
  PluginFixture::InstallCalendar install = nullptr;
  int result = -1;
};

LoadedPlugin& plugin() {
  // A function-local static is built on the first call and lives until exit, and nothing here
  // closes the library.
  static LoadedPlugin loaded;
  return loaded;
}

}  // namespace

const kvn::ServerCallTable& PluginFixture::table() { return plugin().table; }
PluginFixture::InstallCalendar PluginFixture::installCalendar() { return plugin().install; }
void* PluginFixture::pluginHandle() { return plugin().handle; }

void PluginFixture::SetUp() {
  SessionFixture::SetUp();
  ASSERT_NE(plugin().handle, nullptr) << dlerror();
  ASSERT_EQ(plugin().result, 0);
  win::HKEY key = nullptr;
  // Only the creation of kSettingsKey is checked, and the handle is closed at once, before the
  // local settings are saved.
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, win::KEY_WRITE, nullptr,
                                 &key, nullptr),
            win::ERROR_SUCCESS);
  win::RegCloseKey(key);
  NotesLocalSettings settings;
  settings.notesServer = kServer;
  settings.lotusLoginPopup = 0;
  ASSERT_TRUE(saveLocalSettings(settings));
}

void PluginFixture::TearDown() {
  // This runs even when a test has already ended its session, so sessionEnd may be called twice.
  table().sessionEnd(nullptr);
  SessionFixture::TearDown();
}

void PluginFixture::beginSession(const std::string& extraAccountItems) {
  beginSessionWith(sessionFixtureJson(accountItems(kUser, extraAccountItems)));
}

void PluginFixture::beginSessionWith(const std::string& fixtureJson) {
  seed(fixtureJson);
  // reopen passes nullptr as the third argument where this passes a signature text.
  ASSERT_EQ(table().sessionBegin(kParent, &localeLoader, "Sent from my handheld"), 0);
  // The Account document is the second note of the profiles database.
  _accountId = kPolicyNoteId + 4;
}

// The test reads the databases through its own Notes runtime, next to the
// plug-in's.
std::string PluginFixture::documentText(const char* item) {
  // The runtime is taken and released for each read, so no handle from here outlives the call.
  if (notes::NotesInitExtended(0, nullptr) != notes::NOERROR) return "<no runtime>";
  std::string text = noteText(kProfilesPath, _accountId, item);
  notes::NotesTerm();
  return text;
}

std::vector<std::string> PluginFixture::documentEntries(const char* item) {
  std::vector<std::string> entries;
  if (notes::NotesInitExtended(0, nullptr) != notes::NOERROR) return entries;
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  if (notes::NSFDbOpen(kProfilesPath, &db) == notes::NOERROR) {
    if (notes::NSFNoteOpen(db, _accountId, 0, &note) == notes::NOERROR) {
      notes::WORD count = notes::NSFItemGetTextListEntries(note, item);
      for (notes::WORD i = 0; i < count; ++i) {
        char buffer[512] = {};
        notes::WORD n = notes::NSFItemGetTextListEntry(note, item, i, buffer, sizeof buffer);
        // The entry is built from the returned length n, not by scanning for a terminating zero.
        entries.emplace_back(buffer, n);
      }
      notes::NSFNoteClose(note);
    }
    notes::NSFDbClose(db);
  }
  notes::NotesTerm();
  return entries;
}

void PluginFixture::setDocumentEntries(const char* item, const std::vector<std::string>& lmbcs) {
  ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  ASSERT_EQ(notes::NSFDbOpen(kProfilesPath, &db), notes::NOERROR);
  ASSERT_EQ(notes::NSFNoteOpen(db, _accountId, 0, &note), notes::NOERROR);
  // The result is not checked, so an absent item does not fail the test.
  notes::NSFItemDelete(note, item, static_cast<notes::WORD>(std::strlen(item)));
  for (std::size_t i = 0; i < lmbcs.size(); ++i) {
    const auto length = static_cast<notes::WORD>(lmbcs[i].size());
    // The first entry creates the list and the rest are appended. An empty lmbcs leaves the item
    // deleted.
    EXPECT_EQ(i == 0 ? notes::NSFItemCreateTextList(note, item, lmbcs[i].data(), length)
                     : notes::NSFItemAppendTextList(note, item, lmbcs[i].data(), length, notes::TRUE),
              notes::NOERROR);
  }
  EXPECT_EQ(notes::NSFNoteUpdate(note, 0), notes::NOERROR);
  notes::NSFNoteClose(note);
  notes::NSFDbClose(db);
  notes::NotesTerm();
}

std::string PluginFixture::committedText(const char* item) {
  EXPECT_EQ(table().commitSettings(false), 0);
  return documentText(item);
}

std::vector<std::uint8_t> PluginFixture::filters() {
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(table().getFilters(&collectBlob, &blob), 0);
  return blob;
}

void PluginFixture::reopen() {
  table().sessionEnd(nullptr);
  ASSERT_EQ(table().sessionBegin(kParent, &localeLoader, nullptr), 0);
}

std::string replacedIn(std::string json, const std::string& from, const std::string& to) {
  const std::size_t at = json.find(from);
  EXPECT_NE(at, std::string::npos) << "the fixture holds no " << from;
  if (at != std::string::npos) json.replace(at, from.size(), to);
  return json;
}

int collectText(void* ctx, const char* text) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(text);
  return 0;
}

int collectBlob(void* ctx, const std::uint8_t* data, int length) {
  // Each call uses assign, which replaces the vector's contents, so only the last blob handed over
  // remains.
  static_cast<std::vector<std::uint8_t>*>(ctx)->assign(data, data + length);
  return 0;
}

}  // namespace qvnotes::test
