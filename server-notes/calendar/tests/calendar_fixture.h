// A fresh Notes data folder with a started runtime, a registry folder of
// its own, and the date code's memories forgotten, for each test. The
// client's directory holds a few people for the name lookups.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "notes/fixture.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "qvnotes/time_date.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace qvnotes::test {

// A GMT time in the desktop's zone (35, Eastern, daylight saving from April
// to October in 2006).
inline notes::TIMEDATE at(int year, int month, int day, int hour, int minute = 0) {
  // The first argument counts hundredths of a second into the day: 9:30 gives (9*3600 + 30*60) *
  // 100 = 3,420,000. The date and the zone are then set on the same value before it converts back.
  TimeDate v(static_cast<std::uint32_t>(hour * 3600 + minute * 60) * 100u, 0);
  v.SetJulianDay(dateToJulian(year, month, day));
  v.SetZoneByIndex(35);
  return v.toTIMEDATE();
}

// One person document of the directory.
inline std::string personJson(const std::string& fullName, const std::string& shortName,
                              const std::string& internetAddress) {
  // The values go into the raw string unescaped, so a name or address must not hold a quote or
  // backslash.
  return R"({"items": [{"name": "Form", "type": "text", "value": "Person"},
                      {"name": "FullName", "type": "textlist", "value": [")" +
         fullName + R"("]},
                      {"name": "ShortName", "type": "text", "value": ")" +
         shortName + R"("},
                      {"name": "InternetAddress", "type": "text", "value": ")" +
         internetAddress + R"("}]})";
}

inline std::string directoryFixtureJson() {
  // Six people in all. Two share the short name alee under different organizations, one writes its
  // name parts in lower case and has an empty address, and one has an upper-case address.
  return R"json({
  "notesIni": {"KeyFilename": "user.id", "TimeZone": "5", "DST": "1"},
  "databases": [
    {"path": "names.nsf", "title": "Address Book",
     "views": [{"title": "People|($Users)", "selection": "Form = \"Person\"", "columns": ["FullName"],
                "viewFlags": "M"}],
     "notes": [)json" +
         personJson("CN=Jane Doe/OU=Sales/O=Acme", "jdoe", "jane.doe@acme.com") + "," +
         personJson("CN=John Roe/O=Acme", "jroe", "john.roe@acme.com") + "," +
         personJson("CN=Ann Lee/O=Acme", "alee", "ann@other.org") + "," +
         personJson("CN=Ann Lee/O=Globex", "alee", "ann.lee@globex.com") + "," +
         personJson("cn=Max Low/o=Acme", "mlow", "") + "," +
         personJson("CN=Sam Poe/O=Acme", "sam", "SAM@acme.com") +
         R"(]},
    {"path": "mail.nsf", "title": "Jane Doe", "views": [{"title": "$Alarms", "flags": "F"}]},
    {"path": "state.nsf", "title": "Sync state"},
    {"path": "archive.nsf", "title": "Archive"}
  ]})";
}

class CalendarFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder. The environment variables point the data and
    // registry folders into it before the fixture is loaded and the runtime is started.
    _folder.emplace("qv_calendar");
    _root = _folder->path();
    setenv("QV_NOTES_DATA", (_root / "notes").c_str(), 1);
    setenv("QV_REGISTRY_DIR", (_root / "registry").c_str(), 1);
    std::filesystem::create_directories(_root / "registry");
    std::string error;
    ASSERT_TRUE(notes::fixture::loadFixture(directoryFixtureJson(), (_root / "notes").string(), &error))
        << error;
    // Started only after loadFixture has written the folder, since it reads notes.ini from there.
    ASSERT_EQ(notes::NotesInitIni((_root / "notes" / "notes.ini").c_str()), notes::NOERROR);
    // Cleared so that no cached date setting from an earlier test carries over.
    resetTimeDateCachesForTests();
  }

  void TearDown() override {
    // The runtime is stopped before _folder.reset deletes the folder it used, and the caches are
    // cleared again for the next test.
    notes::NotesTerm();
    resetTimeDateCachesForTests();
    _folder.reset();
  }

  // The desktop's zone as the registry names it: the standard name and
  // that zone's index.
  static void setDesktopZone(const char* standardName, win::DWORD index) {
    writeValue("SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", "StandardName", standardName);
    std::string zoneKey =
        std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\") + standardName;
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, zoneKey.c_str(), 0, nullptr, 0, win::KEY_WRITE,
                                   nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    // Index is stored as a four-byte REG_DWORD taken straight from the argument. The cache reset
    // afterwards makes the next date call read the new zone.
    ASSERT_EQ(win::RegSetValueExA(key, "Index", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&index),
                                  sizeof index),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
    resetTimeDateCachesForTests();
  }

  static void writeValue(const char* keyPath, const char* name, const std::string& text) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, win::KEY_WRITE, nullptr,
                                   &key, nullptr),
              win::ERROR_SUCCESS);
    // The size counts the terminating NUL, text.size() + 1, so the stored REG_SZ string ends with
    // it.
    ASSERT_EQ(win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                                  static_cast<win::DWORD>(text.size() + 1)),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
  }

  // Held in an optional so that SetUp can create the folder and TearDown can delete it at a fixed
  // point, rather than when the fixture is destroyed.
  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _root;
};

}  // namespace qvnotes::test
