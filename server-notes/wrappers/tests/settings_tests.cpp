// Local settings and server history in the registry, notes.ini rules, and
// the per-thread Notes bracket.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "notes/osenv.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_ini.h"
#include "qvnotes/notes_local_settings.h"
#include "qvnotes/notes_thread.h"
#include "ui/dialog.h"
#include "ui/test_driver.h"
#include "win/atomic_file.h"
#include "win/registry.h"
#include "win/testing/ansi_code_page.h"
#include "wrapper_fixture.h"

namespace qvnotes {
namespace {

using testing::lineWith;

// The fixture writes registry values under HKEY_CURRENT_USER directly, so tests can plant settings
// and history of any type.
class SettingsTest : public testing::WrapperFixture {
 protected:
  static win::HKEY createKey(const char* path) {
    win::HKEY key = nullptr;
    // Opens the key, creating it if absent. On failure the EXPECT records it and nullptr is
    // returned.
    EXPECT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, path, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
              win::ERROR_SUCCESS);
    return key;
  }
  static void setText(const char* path, const char* name, const std::string& value) {
    win::HKEY key = createKey(path);
    // The size counts the terminating NUL, as REG_SZ data includes it.
    win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                        static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(key);
  }
  static void setDword(const char* path, const char* name, win::DWORD value) {
    win::HKEY key = createKey(path);
    win::RegSetValueExA(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                        sizeof value);
    win::RegCloseKey(key);
  }
  static void setHistory(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Only Server0 to Server(n-1) are written, and higher-numbered values are never deleted, so
      // values from an earlier, longer history can remain.
      setText(kServerCacheKey, ("Server" + std::to_string(i)).c_str(), names[i]);
    }
  }
  // A text stored wide, as a desktop in any locale stores it.
  static void setWideText(const char* path, const char* name, const std::u16string& value) {
    win::HKEY key = createKey(path);
    const std::u16string wideName(name, name + std::strlen(name));
    // The size is in bytes, including the terminator: (n + 1) × 2.
    win::RegSetValueExW(key, wideName.c_str(), 0, win::REG_SZ,
                        reinterpret_cast<const win::BYTE*>(value.c_str()),
                        static_cast<win::DWORD>((value.size() + 1) * sizeof(char16_t)));
    win::RegCloseKey(key);
  }
  static std::u16string wideText(const char* path, const char* name) {
    win::HKEY key = createKey(path);
    const std::u16string wideName(name, name + std::strlen(name));
    std::u16string value(1024, u'\0');
    win::DWORD size = static_cast<win::DWORD>(value.size() * sizeof(char16_t));
    win::RegQueryValueExW(key, wideName.c_str(), nullptr, nullptr, reinterpret_cast<win::BYTE*>(value.data()),
                          &size);
    win::RegCloseKey(key);
    // Returning c_str() stops the copy at the first NUL, dropping the unused part of the 1024-unit
    // buffer. A failed read leaves an empty text.
    return value.c_str();
  }

  // A dialog with the server combo box, as the login dialog has it.
  struct ServerDialog {
    // Declared before the dialog, so it is constructed first and destroyed last.
    ui::TestDriver driver;
    ui::Dialog dialog{
        ui::DialogTemplate(104, u"Login").add(ui::ControlKind::ComboBox, 1009, {}, ui::Style::Editable)};
    ServerDialog() { dialog.create(); }
    ui::ComboBox& combo() { return dialog.comboBox(1009); }
  };
};

TEST_F(SettingsTest, LocalSettingsDefaultsAndRoundTrip) {
  NotesLocalSettings settings;
  settings.notesServer = "stale";
  // Without a settings key, every field gets its default, and the stale server is overwritten.
  loadLocalSettings(settings);
  EXPECT_EQ(settings.notesIniSetting, "0");
  EXPECT_EQ(settings.notesServer, "");
  EXPECT_EQ(settings.lotusLoginPopup, 0u);

  // Values of the wrong type read as their defaults.
  setDword(kSettingsKey, "NotesINISetting", 1);
  setText(kSettingsKey, "LotusLoginPopup", "1");
  setText(kSettingsKey, "NotesServer", "Mail1/Acme");
  loadLocalSettings(settings);
  // The DWORD NotesINISetting reads as "0" and the text LotusLoginPopup reads as 0.
  EXPECT_EQ(settings.notesIniSetting, "0");
  EXPECT_EQ(settings.lotusLoginPopup, 0u);
  EXPECT_EQ(settings.notesServer, "Mail1/Acme");

  settings.notesIniSetting = "1";
  settings.notesIni = "/home/jane/notes.ini";
  settings.lotusLoginPopup = 1;
  // The save succeeds because the set calls above created the key; without one it fails, as the
  // next test shows.
  ASSERT_TRUE(saveLocalSettings(settings));
  NotesLocalSettings back;
  loadLocalSettings(back);
  EXPECT_EQ(back.notesIniSetting, "1");
  EXPECT_EQ(back.notesIni, "/home/jane/notes.ini");
  EXPECT_EQ(back.notesServer, "Mail1/Acme");
  EXPECT_EQ(back.lotusLoginPopup, 1u);

  // Defaults over stored values are written like any other change.
  ASSERT_TRUE(saveLocalSettings(NotesLocalSettings{}));
  loadLocalSettings(back);
  EXPECT_EQ(back.notesIniSetting, "0");
  EXPECT_EQ(back.notesIni, "");
  EXPECT_EQ(back.notesServer, "");
  EXPECT_EQ(back.lotusLoginPopup, 0u);
}

// A desktop in a UTF-8 locale stored a server, a notes.ini and a history
// name in letters Windows-1252 lacks. Read in Windows-1252 the native texts
// show '?'; saved unchanged beside another change, and moved in the history,
// they stay as stored. A native text set anew is stored as it is.
TEST_F(SettingsTest, TextsTheNativeCodePageCannotHoldAreKeptWhole) {
  const win::testing::AnsiCodePagePin windows1252;
  // Six Cyrillic letters, none of which Windows-1252 holds.
  const std::u16string server = u"CN=\u041F\u0440\u0438\u0432\u0435\u0442/O=Acme";
  const std::u16string ini = u"/home/\u03A9/notes.ini";
  setWideText(kSettingsKey, "NotesServer", server);
  setWideText(kSettingsKey, "NotesINI", ini);
  setWideText(kServerCacheKey, "Server0", server);
  setText(kServerCacheKey, "Server1", "CN=Mail1/O=Acme");

  NotesLocalSettings settings;
  loadLocalSettings(settings);
  // The narrow form shows the six letters as six '?', while the whole form keeps them.
  EXPECT_EQ(settings.notesServer, "CN=" + std::string(6, '?') + "/O=Acme");
  EXPECT_EQ(settings.wholeNotesServer, server);
  EXPECT_EQ(settings.wholeNotesIni, ini);
  settings.lotusLoginPopup = 1;
  // Only lotusLoginPopup changed, and the server and notes.ini are written back as their stored
  // wide texts.
  ASSERT_TRUE(saveLocalSettings(settings));
  EXPECT_EQ(wideText(kSettingsKey, "NotesServer"), server);
  EXPECT_EQ(wideText(kSettingsKey, "NotesINI"), ini);

  ServerDialog ui;
  // Given the whole server text, the combo box shows it unchanged.
  loadServerMruList(settings.wholeNotesServer, ui.combo(), u"<refresh>");
  EXPECT_EQ(ui.combo().text(), server);
  ui.combo().setText(u"CN=Mail1/O=Acme");
  saveServerMruList(ui.combo());
  // The chosen server moves to the front, and the wide one follows it intact.
  EXPECT_EQ(readServerHistory(), (std::vector<std::u16string>{u"CN=Mail1/O=Acme", server}));

  settings.notesServer = "CN=Mail2/O=Acme";
  // A changed narrow server replaces the whole one, while the untouched notes.ini keeps its wide
  // text.
  ASSERT_TRUE(saveLocalSettings(settings));
  loadLocalSettings(settings);
  EXPECT_EQ(settings.wholeNotesServer, u"CN=Mail2/O=Acme");
  EXPECT_EQ(settings.wholeNotesIni, ini);
}

TEST_F(SettingsTest, SaveNeedsAnExistingKey) {
  NotesLocalSettings settings;
  settings.notesServer = "Mail1/Acme";
  // With no settings key present, the save fails and does not create the key, as the open below
  // confirms.
  EXPECT_FALSE(saveLocalSettings(settings));
  win::HKEY key = nullptr;
  EXPECT_NE(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_READ, &key),
            win::ERROR_SUCCESS);
}

TEST_F(SettingsTest, NextHistory) {
  struct Case {
    std::vector<std::u16string> held;
    std::u16string chosen;
    std::vector<std::u16string> candidates;
    std::vector<std::u16string> next;
  } cases[] = {
      {{u"A", u"B"}, u"C", {u"A", u"B"}, {u"C", u"A", u"B"}},
      {{u"A", u"B"}, u"B", {u"A", u"B"}, {u"B", u"A"}},
      {{u"A", u"B", u"C", u"D"}, u"E", {}, {u"E", u"A", u"B", u"C"}},
      {{u"A", u"B", u"C", u"D"}, u"D", {}, {u"D", u"A", u"B", u"C"}},
      {{u"A"}, u"", {u"", u"X", u"A", u"Y", u"Z", u"W"}, {u"A", u"X", u"Y", u"Z"}},
  };
  // Traced cases: the chosen name goes first, then the held names without it, then candidates,
  // skipping empties and duplicates, four at most. From held {A} with chosen "", A comes first, ""
  // and the second A are skipped, and X, Y, Z fill the list while W is dropped.
  for (const auto& c : cases) EXPECT_EQ(nextServerHistory(c.held, c.chosen, c.candidates), c.next);
}

TEST_F(SettingsTest, ServerHistoryThroughTheComboBox) {
  setHistory({"A", "B"});
  ServerDialog ui;
  // Entry 0 is the refresh text, followed by the history, so B sits at index 2 and is selected.
  loadServerMruList(u"B", ui.combo(), u"<refresh>");
  ASSERT_EQ(ui.combo().count(), 3);
  EXPECT_EQ(ui.combo().itemText(0), u"<refresh>");
  EXPECT_EQ(ui.combo().curSel(), 2);

  // C is not in the history, so it is inserted at index 1, right after the refresh entry, and
  // selected.
  loadServerMruList(u"C", ui.combo(), u"<refresh>");
  EXPECT_EQ(ui.combo().itemText(1), u"C");
  EXPECT_EQ(ui.combo().curSel(), 1);
  saveServerMruList(ui.combo());
  EXPECT_EQ(readServerHistory(), (std::vector<std::u16string>{u"C", u"A", u"B"}));

  setHistory({"A", "B"});
  win::HKEY key = createKey(kServerCacheKey);
  // Server2 still holds C from the save above, and setHistory does not remove it, so it is deleted
  // here to leave exactly A and B.
  win::RegDeleteValueA(key, "Server2");
  win::RegCloseKey(key);
  loadServerMruList(u"", ui.combo(), u"<refresh>");
  // With no current server, the refresh entry at index 0 is selected.
  EXPECT_EQ(ui.combo().curSel(), 0);
  ui.combo().setText(u"B");
  saveServerMruList(ui.combo());
  EXPECT_EQ(readServerHistory(), (std::vector<std::u16string>{u"B", u"A"}));
}

TEST_F(SettingsTest, HistoryReadersStopAndSkipAsTheirUsersNeed) {
  setHistory({"A", ""});
  setDword(kServerCacheKey, "Server2", 5);
  setText(kServerCacheKey, "Server3", "D");
  // The combo box skips what is not a name; a save starts from the names
  // before the first gap.
  EXPECT_EQ(readServerHistory(), (std::vector<std::u16string>{u"A", u"D"}));
  EXPECT_EQ(readHeldServers(), std::vector<std::u16string>{u"A"});
}

TEST_F(SettingsTest, ServerListFromTheClient) {
  addServer("mail2_acme");
  addServer("hub_acme");
  // The .server file gives hub_acme the name Hub/Acme. mail2_acme has none and is listed under its
  // directory name.
  std::ofstream(dir() / "servers" / "hub_acme" / ".server") << "Hub/Acme";
  std::vector<std::string> servers;
  ASSERT_TRUE(getServerList(&servers));
  EXPECT_EQ(servers, (std::vector<std::string>{"Hub/Acme", "mail2_acme"}));

  ServerDialog ui;
  fillServerComboFromList(u"Mail9/Acme", ui.combo(), u"<refresh>");
  // Four entries: refresh, the current Mail9/Acme, then the two listed servers. The history is
  // rewritten with the current server first.
  EXPECT_EQ(ui.combo().count(), 4);
  EXPECT_EQ(ui.combo().itemText(1), u"Mail9/Acme");
  EXPECT_EQ(ui.combo().curSel(), 1);
  EXPECT_EQ(readServerHistory(), (std::vector<std::u16string>{u"Mail9/Acme", u"Hub/Acme", u"mail2_acme"}));

  notes::testing::failCall("NSGetServerList");
  // With NSGetServerList failing, the call returns false and clears the list.
  EXPECT_FALSE(getServerList(&servers));
  EXPECT_TRUE(servers.empty());
}

// A server the client lists in letters the native code page lacks is listed
// whole, and so kept in the history, never as the '?' of its native form.
TEST_F(SettingsTest, AListedServerTheNativeCodePageCannotHoldIsListedWhole) {
  const win::testing::AnsiCodePagePin windows1252;
  addServer("pochta");
  std::string lmbcs;  // the client keeps names in LMBCS
  wideToLMBCS(u"\u041F\u043E\u0447\u0442\u0430/Acme", -1, &lmbcs);
  std::ofstream(dir() / "servers" / "pochta" / ".server") << lmbcs;
  ServerDialog ui;
  fillServerComboFromList(u"Mail9/Acme", ui.combo(), u"<refresh>");
  // Three entries: refresh, Mail9/Acme and the listed server, read from LMBCS into its wide form.
  ASSERT_EQ(ui.combo().count(), 3);
  EXPECT_EQ(ui.combo().itemText(2), u"\u041F\u043E\u0447\u0442\u0430/Acme");
  EXPECT_EQ(readServerHistory(),
            (std::vector<std::u16string>{u"Mail9/Acme", u"\u041F\u043E\u0447\u0442\u0430/Acme"}));
}

TEST_F(SettingsTest, NotesIniRules) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  struct Case {
    std::string value;
    std::string location;
    std::string book;
  } cases[] = {
      {"Office,12,CN=Jane/O=Acme", "Office", "Office"},
      {"Office", "Office", "Office"},
      {",12", ",12", "names.nsf"},
      {"a.nsf;b.nsf", "a.nsf;b.nsf", "a.nsf"},
      {" names.nsf , corp.nsf;x.nsf", " names.nsf ", "names.nsf"},
      {"", "", "names.nsf"},
  };
  for (const auto& c : cases) {
    // locationNameOf keeps the text before the first comma unless that part is empty, as ",12"
    // comes back whole. addressBookOf takes the first name before ',' or ';', trims spaces, and
    // falls back to names.nsf when that name is empty.
    EXPECT_EQ(locationNameOf(c.value), c.location) << c.value;
    EXPECT_EQ(addressBookOf(c.value), c.book) << c.value;
  }

  std::string text = "stale";
  // A missing variable returns false and clears the stale output.
  EXPECT_FALSE(getNotesIniVariable("Location", &text));
  EXPECT_EQ(text, "");
  getCurrentLocationName(&text);
  EXPECT_EQ(text, "");
  getAddressBookFileName(&text);
  // With "names" unset, the address book defaults to names.nsf.
  EXPECT_EQ(text, "names.nsf");

  notes::OSSetEnvironmentVariable("names", "a.nsf;b.nsf");
  getAddressBookFileName(&text);
  EXPECT_EQ(text, "a.nsf");
  notes::OSSetEnvironmentVariable("Location", "Home (Network),3,CN=Jane");
  getCurrentLocationName(&text);
  // Spaces and parentheses before the first comma are part of the name.
  EXPECT_EQ(text, "Home (Network)");
  // Under the pinned code page, "Caf\xE9" is "Café".
  EXPECT_TRUE(setLocationName("Caf\xE9"));
  getCurrentLocationName(&text);
  EXPECT_EQ(text, "Caf\xE9");
  EXPECT_TRUE(setKeyFilename("other.id"));
  ASSERT_TRUE(getNotesIniVariable("KeyFilename", &text));
  EXPECT_EQ(text, "other.id");
}

int refuseNotesIniReplacement(win::AtomicWriteStep step, const std::string&) {
  // Only the create step fails, with ENOSPC; every other step reports 0.
  return step == win::AtomicWriteStep::create ? ENOSPC : 0;
}

// A notes.ini that cannot be replaced keeps its value, and the write says it
// did not store the new one, whether the variable was there before or not.
TEST_F(SettingsTest, AValueNotesIniCannotStoreIsNotCalledStored) {
  // The first pass has no variables yet, and the second has both set beforehand.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "the variable was there" : "a new variable");
    if (present) {
      ASSERT_TRUE(setLocationName("Office"));
      ASSERT_TRUE(setKeyFilename("user.id"));
    }
    std::string idFile;
    (void)getNotesIniVariable("KeyFilename", &idFile);
    win::SetAtomicWriteProbe(refuseNotesIniReplacement);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(setLocationName("Island"));
    EXPECT_FALSE(setKeyFilename("other.id"));
    (void)::testing::internal::GetCapturedStderr();
    // The probe is cleared before reading back, so the reads see the file as it was left.
    win::SetAtomicWriteProbe(nullptr);
    std::string text;
    getCurrentLocationName(&text);
    EXPECT_EQ(text, present ? "Office" : "");
    (void)getNotesIniVariable("KeyFilename", &text);
    EXPECT_EQ(text, idFile);
  }
  // With the probe gone, the same write succeeds.
  EXPECT_TRUE(setLocationName("Island"));
}

TEST_F(SettingsTest, ThreadBracketLetsOtherThreadsReachNotes) {
  notes::OSSetEnvironmentVariable("Location", "Office,1");
  std::string fromThread;
  bool bareCallWorked = true;
  std::thread worker([&] {
    char value[64] = {};
    // A bare call from a thread that never ran the bracket is expected to fail.
    bareCallWorked = notes::OSGetEnvironmentString("Location", value, 63) != 0;
    // getCurrentLocationName brackets its call for this thread, as the LM_6000 and LM_6001 lines
    // show.
    getCurrentLocationName(&fromThread);
  });
  worker.join();
  EXPECT_FALSE(bareCallWorked);
  EXPECT_EQ(fromThread, "Office");
  EXPECT_EQ(lineWith("4 LM_6000\tInitializing lotus notes for current thread.  Thread id ").empty(), false);
  EXPECT_EQ(lineWith("4 LM_6001\tUnitializing lotus notes for current thread.  Thread id ").empty(), false);
  EXPECT_EQ(lineWith("LM_6500"), "");

  // Without a runtime the failure is logged and the bracket goes on.
  notes::NotesTerm();
  initNotesThread();
  termNotesThread();
  EXPECT_EQ(lineWith("2 LM_6500\tError initializing thread.  Error code is " +
                     std::to_string(notes::ERR_NOT_INITIALIZED))
                .empty(),
            false);
  // The runtime is initialised again so teardown finds it running.
  ASSERT_EQ(notes::NotesInitIni(iniPath().c_str()), notes::NOERROR);
}

}  // namespace
}  // namespace qvnotes
