/*
 * Tests fixture::loadFixture, which builds a Notes data folder from a JSON fixture, and
 * fixture::dumpDataFolder, which writes a folder back out as JSON. Helpers read the demo fixture
 * from the source tree and compute the UTC days that relative dates such as today and monday
 * resolve to. A dump is checked against each day between a clock reading before a load and one
 * after it. The tests cover round trips, serving loaded data through the API, error messages that
 * carry their JSON path, refusals made before any file is written, databases that fail as a whole,
 * exact time bits, dumps of damaged input, and ID-file password records.
 */
#include "notes/fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "notes/directory.h"
#include "notes/idtable.h"
#include "notes/lmbcs.h"
#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/security.h"
#include "notes/testing/test_file_layer.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

// The demo's ID file is protected: this hook gives its password.
STATUS demoPasswordHook(EMRECORD* record) {
  // Any event other than a password request goes on to other handlers via ERR_EM_CONTINUE.
  if (record->EId != EM_GETPASSWORD) return ERR_EM_CONTINUE;
  static constexpr char kPassword[] = "quorvel-demo";
  auto* args = static_cast<EMGETPASSWORDARGS*>(record->Ap);
  // sizeof minus one drops the terminator. The copy is cut to MaxPwdLen and written without a NUL,
  // so retLength alone gives its size.
  WORD n = static_cast<WORD>(std::min<size_t>(sizeof kPassword - 1, args->MaxPwdLen));
  std::memcpy(args->retPassword, kPassword, n);
  *args->retLength = n;
  return ERR_BSAFE_EXTERNAL_PASSWORD;
}

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exactly as stored, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string demoFixture() {
  const char* source = std::getenv("QV_SOURCE_DIR");
  // QV_SOURCE_DIR, when set, overrides the source root built into the test.
  std::filesystem::path root = source ? source : QV_TEST_SOURCE_ROOT;
  return readFile(root / "tools" / "fixtures" / "notes-demo.json");
}

// Dates as the fixture's relative days resolve them: UTC days.
std::chrono::sys_days today() {
  // system_clock counts UTC, so flooring to days gives the UTC date whatever the local zone is.
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}
// Subtracting Monday from the weekday gives 0 to 6 days, so a Monday maps to itself and a Sunday
// goes back six days. A Wednesday is two days after Monday, so it moves back two.
std::chrono::sys_days mondayOf(std::chrono::sys_days day) {
  return day - (std::chrono::weekday(day) - std::chrono::Monday);
}
// Formats day plus offset as YYYY-MM-DD. Sixteen bytes hold the ten characters and the NUL for any
// four-digit year.
std::string dayFrom(std::chrono::sys_days day, int offset) {
  std::chrono::year_month_day date(day + std::chrono::days(offset));
  char text[16];
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// The days a load counted its relative days from: a day between two readings
// of the clock, one before the load and one after it (they differ only when
// the load ran over midnight).
struct LoadDays {
  // Clock reading taken before the load.
  std::chrono::sys_days first;
  // Clock reading taken after the load, normally equal to first.
  std::chrono::sys_days last;
};

// Whether `dump` holds `text` of a day the load may have counted from.
bool holdsForALoadDay(const std::string& dump, const LoadDays& days,
                      const std::function<std::string(std::chrono::sys_days)>& text) {
  // The range is inclusive, so when both readings fall on one day exactly one text is tried.
  for (auto day = days.first; day <= days.last; day += std::chrono::days(1))
    if (dump.find(text(day)) != std::string::npos) return true;
  return false;
}

class FixtureTest : public NotesFixture {
 protected:
  // Each name gives a separate data folder inside the test's directory, so loads never share
  // files.
  std::string folder(const char* name) { return (dir() / name).string(); }
};

TEST_F(FixtureTest, ADumpLoadsBackToTheSameDump) {
  std::string error;
  // The clock is read on both sides of the first load, since relative dates are resolved during
  // it.
  LoadDays days{today(), {}};
  ASSERT_TRUE(fixture::loadFixture(demoFixture(), folder("first"), &error)) << error;
  days.last = today();
  std::string first, second;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("first"), &first, &error)) << error;
  // Loading the first dump into a fresh folder and dumping again must give identical text, so a
  // dump is a complete fixture.
  ASSERT_TRUE(fixture::loadFixture(first, folder("second"), &error)) << error;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("second"), &second, &error)) << error;
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("\"Weekly sales call\""), std::string::npos);
  // The moved occurrence of the weekly meeting: Tuesday of the week after next, 15:00.
  const auto moved = [](std::chrono::sys_days day) {
    // Monday plus 15 days is Tuesday of the week after next, written with a 15:00 UTC time and
    // zone 85.
    return "\"" + dayFrom(mondayOf(day), 15) + "T15:00:00.00Z/85\"";
  };
  EXPECT_TRUE(holdsForALoadDay(first, days, moved)) << moved(days.first) << " in " << first;
  EXPECT_NE(first.find("\"folders\""), std::string::npos);
  // The caller's own runtime and data folder are untouched.
  DHANDLE table = 0;
  // A working IDCreateTable and an unchanged QV_NOTES_DATA show the loads left this process on its
  // own data folder.
  EXPECT_EQ(IDCreateTable(0, &table), NOERROR);
  EXPECT_STREQ(std::getenv("QV_NOTES_DATA"), dir().c_str());
}

TEST_F(FixtureTest, LoadedDataServesTheApi) {
  std::string error;
  // This loads into the fixture's own data folder. The restart makes Notes reread the new
  // notes.ini and ID file, from which the user name and the time zone come.
  ASSERT_TRUE(fixture::loadFixture(demoFixture(), dir().string(), &error)) << error;
  ASSERT_EQ(restartNotes(), NOERROR);

  char name[MAXUSERNAME];
  ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
  EXPECT_STREQ(name, "CN=Jane Doe/OU=Sales/O=Acme");
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  EXPECT_EQ(zone, 5);

  HEMREGISTRATION hook = 0;
  // The hook must be registered before the server database is opened, because opening it asks for
  // the ID's password.
  ASSERT_EQ(EMRegister(EM_GETPASSWORD, EM_REG_BEFORE, demoPasswordHook, 0, &hook), NOERROR);
  DBHANDLE mail = 0;
  ASSERT_EQ(NSFDbOpen("Mail1/Acme!!mail\\jdoe.nsf", &mail), NOERROR);
  NOTEID inbox = 0;
  ASSERT_EQ(NIFFindDesignNote(mail, "($Inbox)", NOTE_CLASS_VIEW, &inbox), NOERROR);
  DWORD count = 0;
  FolderDocCount(mail, mail, inbox, 0, &count);
  EXPECT_EQ(count, 1u);

  const char items[] = "InternetAddress";
  DHANDLE buffer = 0;
  // The server is named in canonical form. One name and one item are asked for, so item index 0 is
  // InternetAddress.
  ASSERT_EQ(NAMELookup("CN=Mail1/O=Acme", 0, 1, "($Users)", 1, "Max Roe", 1, items, &buffer), NOERROR);
  void* lookup = OSLockObject(buffer);
  WORD matches = 0;
  void* entry = NAMELocateNextName(lookup, nullptr, &matches);
  ASSERT_EQ(matches, 1);
  char address[64];
  ASSERT_EQ(NAMEGetTextItem(NAMELocateNextMatch(lookup, entry, nullptr), 0, 0, address, sizeof address),
            NOERROR);
  EXPECT_STREQ(address, "max.roe@acme.example");
  OSMemFree(buffer);
  // The hook is removed so later tests see no password answer.
  EXPECT_EQ(EMDeregister(hook), NOERROR);
}

TEST_F(FixtureTest, BadFixturesSayWhatIsWrong) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"{", "parse"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"X","type":"float","value":1}]}]}]})",
       "unknown item type"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"T","type":"time","value":"2024-13-01"}]}]}]})",
       "bad time"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"unid":"xyz","items":[]}]}]})", "bad UNID"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"T","type":"time","value":"today+x"}]}]}]})",
       "bad time \"today+x\""},
      {R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"T","type":"time","value":"todays"}]}]}]})",
       "bad time \"todays\""},
      {R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"T","type":"time","value":"monday+100001"}]}]}]})",
       "more than 100000 days away"},
      {R"({"databases":[{"path":"..\\up.nsf"}]})", "Invalid database path"},
      {R"({"databases":[{"server":"Ghost/Acme","path":"a.nsf"}]})", "Server not responding"},
      {R"({"databases":[{"path":"a.nsf"},{"path":"A.NSF"}]})",
       R"(databases[1] (A.NSF): "local/a.nsf" is also the path of databases[0] (a.nsf))"},
      {R"({"notesIni":{"names":"a.nsf\r\nKeyFilename=x.id"}})", "line break"},
      {R"({"idFiles":[{"path":"../x.id","name":"CN=A/O=B"}]})", "inside the data folder"},
      {R"({"databases":[{"path":"b.nsf","notes":[{"folders":["Nope"],"items":[]}]}]})", "folder"},
      {R"({"database":[]})", "unknown top-level key \"database\""},
      {R"([])", "the fixture: expected an object, found array"},
      {R"({"servers":"Mail1/Acme"})", "servers: expected an array, found string"},
      {R"({"databases":[{"path":"c.nsf","notes":[{"items":[{"name":"A","type":"text"},{"name":7,"type":"text"}]}]}]})",
       "databases[0].notes[0].items[1].name: expected a text, found number"},
      {R"({"databases":[{"notes":[]}]})", "databases[0].path: missing"},
      {R"({"notesIni":{"Names":["a"]}})",
       "notesIni.Names: expected a text, number or true/false, found array"},
      {R"({"idFiles":[{"path":"x.id","name":"CN=A/O=B","password":"p","passwordHash":{"salt":"00","hash":"00","iterations":1000}}]})",
       "idFiles[0]: password and passwordHash exclude each other"},
  };
  // A counter gives each case its own folder, so leftovers from one case cannot affect another.
  int n = 0;
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(fixture::loadFixture(c.json, folder(("bad" + std::to_string(n++)).c_str()), &error))
        << c.json;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.json << " gave: " << error;
  }
}

TEST_F(FixtureTest, DaysRelativeToTheLoadingDay) {
  std::string error;
  LoadDays days{today(), {}};
  // Each form is tried: today alone, a day offset with a time and zone, a negative offset, monday,
  // and monday plus days. monday means the Monday of the loading day's week.
  ASSERT_TRUE(fixture::loadFixture(
      R"({"databases":[{"path":"r.nsf","notes":[{"items":[
          {"name":"A","type":"time","value":"today"},
          {"name":"B","type":"time","value":"today+40T14:30:00.00Z/85"},
          {"name":"C","type":"timelist","value":["today-400T00:00:00.00Z","monday","monday+8T09:00:00.00Z"]}]}]}]})",
      folder("relative"), &error))
      << error;
  days.last = today();
  std::string dump;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("relative"), &dump, &error)) << error;
  using Day = std::chrono::sys_days;
  const std::function<std::string(Day)> expected[] = {
      [](Day d) { return "\"" + dayFrom(d, 0) + "\""; },
      [](Day d) { return "\"" + dayFrom(d, 40) + "T14:30:00.00Z/85\""; },
      [](Day d) { return "\"" + dayFrom(d, -400) + "T00:00:00.00Z\""; },
      [](Day d) { return "\"" + dayFrom(mondayOf(d), 0) + "\""; },
      [](Day d) { return "\"" + dayFrom(mondayOf(d), 8) + "T09:00:00.00Z\""; },
  };
  // Each expected text must appear for some day the load could have counted from.
  for (const auto& text : expected)
    EXPECT_TRUE(holdsForALoadDay(dump, days, text)) << text(days.first) << " in " << dump;
}

TEST_F(FixtureTest, AFailingDatabaseKeepsNoneOfItsNotes) {
  std::string error;
  // Filing into a folder the database lacks fails only while the database is written.
  EXPECT_FALSE(fixture::loadFixture(
      R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"Form","type":"text","value":"Memo"}]},
                                               {"folders":["Nope"],"items":[]}]}]})",
      folder("partial"), &error));
  EXPECT_NE(error.find("databases[0].notes[1].folders[0] (folder \"Nope\")"), std::string::npos) << error;
  std::string dump;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("partial"), &dump, &error)) << error;
  // The database file is still dumped, but without its first note, so a failing database keeps
  // none of the notes written before the failure.
  EXPECT_EQ(dump.find("Memo"), std::string::npos);
  EXPECT_NE(dump.find("\"a.nsf\""), std::string::npos);
}

TEST_F(FixtureTest, ALoadWhoseCommitFailsIsReportedAsFailed) {
  std::string notes;
  for (int i = 0; i < 40; ++i) {
    // Forty notes with 20000-byte bodies make about 800 KB, well past the write budget below.
    notes += std::string(i ? "," : "") + R"({"items":[{"name":"Body","type":"text","value":")" +
             std::string(20000, 'x') + R"("}]})";
  }
  const std::string fixture = R"({"databases":[{"path":"a.nsf","notes":[)" + notes + "]}]}";
  std::string error;
  {
    // Room for making the empty database, not for committing its 800 KB of notes.
    TestFileLayer layer(TestFileLayer::Mode::FailingWrites);
    TestFileLayer::writeBudget(256LL * 1024);
    EXPECT_FALSE(fixture::loadFixture(fixture, folder("full"), &error));
  }
  // The error names the database whose commit failed.
  EXPECT_NE(error.find("databases[0] (a.nsf)"), std::string::npos) << error;
}

// Values a database cannot hold as written are refused with their path and
// the reason, before anything is written, never cut, wrapped or carried over.
TEST_F(FixtureTest, ValuesThatWouldChangeAreRefusedWithTheirPath) {
  // Builds an empty first.nsf and then a.nsf with a Memo note whose second item X takes the given
  // fields. first.nsf comes before the bad value, so finding it missing shows nothing was written
  // before checking ended.
  auto item = [](const std::string& fields) {
    return R"({"databases":[{"path":"first.nsf"},{"path":"a.nsf","notes":[{"items":[{"name":"Form","type":"text","value":"Memo"},
              {"name":"X",)" +
           fields + "}]}]}]}";
  };
  // Builds a second note in a.nsf from the given fields, after an empty first note.
  auto note = [](const std::string& fields) {
    return R"({"databases":[{"path":"first.nsf"},{"path":"a.nsf","notes":[{"items":[]},{)" + fields + "}]}]}";
  };
  std::string many = "[";
  // 70000 entries, past the 65535 a list can hold.
  for (int i = 0; i < 70000; ++i) many += i ? ",1" : "1";
  many += "]";
  // The path prefix of item X within the fixture built by item().
  const std::string at = "databases[1].notes[0].items[1].";
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {item(R"("type":"numberlist","value":)" + many),
       at + "value: 70000 entries, more than the 65535 a list holds"},
      {item(R"("type":"textlist","value":["a",")" + std::string(70000, 'x') + "\"]"),
       at + "value[1]: an entry of a text list holds at most 65535 bytes"},
      {item(R"("type":"text","value":"a","flags":65536)"), at + "flags: 65536 is outside 0 to 65535"},
      {item(R"("type":"text","value":"a","flags":-1)"), at + "flags: -1 is outside 0 to 65535"},
      {item(R"("type":"binary","datatype":70000,"value":"00")"),
       at + "datatype: 70000 is outside 0 to 65535"},
      {item(R"("type":"binary","value":"00")"), at + "datatype: missing"},
      {item(R"("type":"binary","datatype":1,"value":"00-1")"), at + "value: \"-1\" at offset 2 is not hex"},
      {item(R"("type":"binary","datatype":1,"value":"+f")"), at + "value: \"+f\" at offset 0 is not hex"},
      {item(
           R"("type":"reflist","value":["00000000000000000000000000000001","+0000000000000000000000000000001"])"),
       at + "value[1]: bad UNID \"+0000000000000000000000000000001\": not all hex digits"},
      {item(R"("type":"time","value":"2024-02-30")"),
       at + "value: bad time \"2024-02-30\": month 2 of 2024 has no day 30"},
      {item(R"("type":"timelist","value":["2023-02-29T12:00:00.00Z"])"),
       at + "value[0]: bad time \"2023-02-29T12:00:00.00Z\": month 2 of 2023 has no day 29"},
      {item(R"("type":"time","value":"2024-+1-01")"),
       at + "value: bad time \"2024-+1-01\": expected YYYY-MM-DD"},
      {item(R"("type":"time","value":"2024-01-01T24:00:00.00Z")"),
       at + "value: bad time \"2024-01-01T24:00:00.00Z\": no such time of day"},
      {item(R"("type":"time","value":"2024-01-01T12:00:00.00Z/+f")"),
       at + "value: bad time \"2024-01-01T12:00:00.00Z/+f\": the zone"},
      {item(R"("type":"timelist","value":[],"ranges":[["2024-01-01"]])"),
       at + "ranges[0]: expected [lower, upper]"},
      {item(R"("type":"number","value":"5")"), at + "value: expected a number, found string"},
      {item(R"("type":"text","value":["a"])"), at + "value: expected a text, found array"},
      {item(R"("type":"text")"), at + "value: missing"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":")" + std::string(256, 'N') +
           R"(","type":"text","value":"a"}]}]}]})",
       "databases[0].notes[0].items[0].name: an item name has 1 to 255 bytes"},
      {note(R"("class":70000)"), "databases[1].notes[1].class: 70000 is outside 0 to 65535"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"unid":"000000000000000000000000000000aa"},{},
                                                {"unid":"000000000000000000000000000000AA"}]}]})",
       "databases[0].notes[2].unid: the same unid as databases[0].notes[0]"},
      {R"({"databases":[{"path":"a.nsf","notes":[{"profile":{"name":"Cal","user":"Jane"}},
                                                {"profile":{"name":"cal","user":"jane"}}]}]})",
       "databases[0].notes[1].profile: the same profile as databases[0].notes[0]"},
      {note(R"("class":-1)"), "databases[1].notes[1].class: -1 is outside 0 to 65535"},
      {note(R"("unid":"0000000G000000000000000000000001")"),
       "databases[1].notes[1].unid: bad UNID \"0000000G000000000000000000000001\": not all hex digits"},
      {R"({"databases":[{"path":"a.nsf","views":[{"title":"V","columns":["a",7]}]}]})",
       "databases[0].views[0].columns[1]: expected a text, found number"},
      {R"({"databases":[{"path":"a.nsf","title":"Two\nlines"}]})", "databases[0].title: a title is one line"},
      {R"({"databases":[{"path":"a.nsf","format":"v5"}]})",
       "databases[0].format: expected \"current\" or \"v4\""},
      {R"({"idFiles":[{"path":"x.id","name":"CN=A/O=B","password":"p","iterations":2147483647}]})",
       "idFiles[0].iterations: 2147483647 is outside 1000 to 1000000"},
      {R"({"idFiles":[{"path":"x.id","name":"CN=A/O=B","passwordHash":{"salt":"00","hash":"00","iterations":999}}]})",
       "idFiles[0].passwordHash.iterations: 999 is outside 1000 to 1000000"},
      {R"({"notesIni":{"A":"1","B=C":"2"},"databases":[{"path":"first.nsf"}]})",
       "notesIni.B=C: a notes.ini variable holds no line break, nor '=' in its name"},
      {R"({"notesIni":{"A":"1"},"servers":["Mail1",".."],"databases":[{"path":"first.nsf"}]})",
       "servers[1]: bad server name \"..\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string error;
    const std::string target = folder(("bad" + std::to_string(n++)).c_str());
    EXPECT_FALSE(fixture::loadFixture(c.json, target, &error)) << c.json.substr(0, 300);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.json.substr(0, 300) << "\ngave: " << error;
    // For every case, the earlier database, the ID file and notes.ini must all be absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target) / "local" / "first.nsf")) << error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target) / "x.id")) << error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target) / "notes.ini")) << error;
  }
}

TEST_F(FixtureTest, ValuesAtTheEdgeOfWhatAnItemHoldsLoadAsWritten) {
  std::string many = "[";
  // Exactly 65535 entries, the most a list holds, each a leap day.
  for (int i = 0; i < 65535; ++i) many += i ? ",\"2024-02-29\"" : "\"2024-02-29\"";
  many += "]";
  std::string error;
  ASSERT_TRUE(fixture::loadFixture(
      R"({"databases":[{"path":"a.nsf","notes":[{"class":65535,"unid":"0123456789abcdefABCDEF0123456789","items":[
            {"name":"L","type":"timelist","value":)" +
          many + R"(},
            {"name":"B","type":"binary","datatype":65535,"flags":65535,"value":"00fF"},
            {"name":"T","type":"time","value":"2024-12-31T23:59:59.99Z/8F"}]}]}]})",
      folder("edge"), &error))
      << error;
  std::string dump;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("edge"), &dump, &error)) << error;
  // The dump keeps the largest class, datatype and flags. It writes the mixed-case UNID in upper
  // case and the binary hex in lower case.
  EXPECT_NE(dump.find("\"class\": 65535"), std::string::npos);
  EXPECT_NE(dump.find("\"unid\": \"0123456789ABCDEFABCDEF0123456789\""), std::string::npos);
  EXPECT_NE(dump.find("\"datatype\": 65535"), std::string::npos);
  EXPECT_NE(dump.find("\"value\": \"00ff\""), std::string::npos);
  // The last hundredth of the year keeps its zone.
  EXPECT_NE(dump.find("\"2024-12-31T23:59:59.99Z/8F\""), std::string::npos);
  std::size_t dates = 0;
  for (auto at = dump.find("\"2024-02-29\""); at != std::string::npos;
       at = dump.find("\"2024-02-29\"", at + 1))
    ++dates;
  // Counting every copy of the leap day shows no list entry was dropped.
  EXPECT_EQ(dates, 65535u);
}

TEST_F(FixtureTest, TimesOfEveryShapeLoadBackToTheSameBits) {
  // Innards[1] holds the Julian day in its low bits and the zone byte in its top byte, as the OR
  // with 0x85 shifted by 24 shows.
  const DWORD july5 = julianDay(2006, 7, 5), zone = 0x85u << 24;
  // Innards[0] counts hundredths of a second since midnight: 12·360000 + 30·6000 + 15·100 + 7 =
  // 4501507, which is 12:30:15.07.
  const DWORD noon = 12 * 360000 + 30 * 6000 + 15 * 100 + 7;
  const struct {
    const char* text;
    TIMEDATE time;
  } cases[] = {
      {"2006-07-05", {{ALLDAY, july5}}},
      {"2006-07-05/85", {{ALLDAY, july5 | zone}}},
      {"T12:30:15.07Z", {{noon, ANYDAY}}},
      {"T00:00:00.00Z", {{0, ANYDAY}}},
      {"2006-07-05T12:30:15.07Z", {{noon, july5}}},
      {"2006-07-05T12:30:15.07Z/85", {{noon, july5 | zone}}},
      {"*", {{ALLDAY, ANYDAY}}},
  };
  DBHANDLE db = createAndOpen("times.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_EQ(NSFItemSetTime(note, ("T" + std::to_string(i)).c_str(), &cases[i].time), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  // The note id is kept to reopen this note after the reload, which must keep the same id.
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  NSFDbClose(db);

  std::string dump, error;
  ASSERT_TRUE(fixture::dumpDataFolder(dir().string(), &dump, &error)) << error;
  for (const auto& c : cases)
    EXPECT_NE(dump.find(std::string("\"") + c.text + "\""), std::string::npos) << c.text << "\n" << dump;
  // The database is deleted before loading back into the same active data folder, so the reopened
  // file is the one the load made.
  ASSERT_EQ(NSFDbDelete("times.nsf"), NOERROR);
  ASSERT_TRUE(fixture::loadFixture(dump, dir().string(), &error)) << error;

  ASSERT_EQ(NSFDbOpen("times.nsf", &db), NOERROR);
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TIMEDATE loaded{};
    EXPECT_TRUE(NSFItemGetTime(note, ("T" + std::to_string(i)).c_str(), &loaded)) << cases[i].text;
    // Both raw words must match exactly, not just the text form.
    EXPECT_EQ(loaded.Innards[0], cases[i].time.Innards[0]) << cases[i].text;
    EXPECT_EQ(loaded.Innards[1], cases[i].time.Innards[1]) << cases[i].text;
  }
  NSFNoteClose(note);
  NSFDbClose(db);
}

TEST_F(FixtureTest, ATimeWithNoDateTakesNoZone) {
  std::string error;
  EXPECT_FALSE(fixture::loadFixture(
      R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"T","type":"time","value":"T12:00:00.00Z/85"}]}]}]})",
      folder("zone"), &error));
  // Times with no date must not carry a zone suffix.
  EXPECT_NE(error.find("bad time \"T12:00:00.00Z/85\": a time with no date has no zone"), std::string::npos)
      << error;
}

TEST_F(FixtureTest, ADumpOfADatabaseWhoseNotesCannotBeReadFailsInsteadOfLeavingThemOut) {
  std::string error;
  ASSERT_TRUE(fixture::loadFixture(
      R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"Form","type":"text","value":"Memo"}]}]}]})",
      folder("damaged"), &error))
      << error;
  // The items table gives way to a view over a table that is gone: every
  // note is still listed, none can be read.
  sqlite3* db = nullptr;
  // The database is a SQLite file under the folder's local directory, so it can be altered
  // directly.
  ASSERT_EQ(sqlite3_open((dir() / "damaged" / "local" / "a.nsf").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE gone(x); DROP TABLE items;"
                         "CREATE VIEW items AS SELECT x AS note_id, x AS position, x AS name, x AS flags,"
                         " x AS type, x AS value FROM gone;"
                         "DROP TABLE gone;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  std::string dump;
  // The dump fails and names the database and note instead of writing the database without its
  // notes.
  EXPECT_FALSE(fixture::dumpDataFolder(folder("damaged"), &dump, &error));
  EXPECT_NE(error.find("database a.nsf note "), std::string::npos) << error;
}

TEST_F(FixtureTest, ADumpOfAMissingFolderAFileOrADamagedIdFileIsAnError) {
  std::string dump, error;
  // A missing path and a plain file each give their own error.
  EXPECT_FALSE(fixture::dumpDataFolder(folder("missing"), &dump, &error));
  EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
  std::ofstream(dir() / "plain.json") << "{}";
  EXPECT_FALSE(fixture::dumpDataFolder(folder("plain.json"), &dump, &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  std::filesystem::create_directories(dir() / "ids" / "keys");
  // The ID file's password record lacks its salt and hash and has too few iterations. The error
  // names its path relative to the dumped folder, with forward slashes.
  std::ofstream(dir() / "ids" / "keys" / "broken.id") << R"({"name":"CN=A/O=B","password":{"iterations":5}})";
  EXPECT_FALSE(fixture::dumpDataFolder(folder("ids"), &dump, &error));
  EXPECT_NE(error.find("keys/broken.id: not a readable ID file"), std::string::npos) << error;
}

TEST_F(FixtureTest, IdFilesAndTheirPasswordRecordsSurviveADumpAndLoad) {
  std::string error;
  ASSERT_TRUE(fixture::loadFixture(
      R"({"idFiles":[{"path":"ids/jane.id","name":"CN=Jane/O=Acme","password":"Fixture-Secret","iterations":1000},
                     {"path":"open.id","name":"CN=Max/O=Acme"}]})",
      folder("a"), &error))
      << error;
  std::string first, second;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("a"), &first, &error)) << error;
  EXPECT_NE(first.find("\"ids/jane.id\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"passwordHash\""), std::string::npos) << first;
  // The dump keeps only the password's hash record, never the password itself.
  EXPECT_EQ(first.find("Fixture-Secret"), std::string::npos) << first;
  ASSERT_TRUE(fixture::loadFixture(first, folder("b"), &error)) << error;
  ASSERT_TRUE(fixture::dumpDataFolder(folder("b"), &second, &error)) << error;
  EXPECT_EQ(first, second);
  std::string name;
  std::optional<IdPasswordRecord> before, after;
  ASSERT_TRUE(readIdFile((dir() / "a" / "ids" / "jane.id").string(), &name, &before));
  ASSERT_TRUE(readIdFile((dir() / "b" / "ids" / "jane.id").string(), &name, &after));
  ASSERT_TRUE(before && after);
  // Equal hash and salt after reloading show the dump carried the record over instead of hashing a
  // password again.
  EXPECT_EQ(after->hash, before->hash);
  EXPECT_EQ(after->salt, before->salt);
  EXPECT_EQ(name, "CN=Jane/O=Acme");
  ASSERT_TRUE(readIdFile((dir() / "b" / "open.id").string(), &name, &after));
  // An ID file loaded with no password has no password record.
  EXPECT_FALSE(after);
}

// A fixture's password is UTF-8 like its other texts; Notes takes it from the
// password hook in LMBCS, the form the ID file's hash is of.
const char* gLmbcsPassword = nullptr;
// Like the demo hook, but the password comes from gLmbcsPassword, a global because the hook
// receives no context. It must be set before the hook is registered.
STATUS lmbcsPasswordHook(EMRECORD* record) {
  if (record->EId != EM_GETPASSWORD) return ERR_EM_CONTINUE;
  auto* args = static_cast<EMGETPASSWORDARGS*>(record->Ap);
  WORD n = static_cast<WORD>(std::min<size_t>(std::strlen(gLmbcsPassword), args->MaxPwdLen));
  std::memcpy(args->retPassword, gLmbcsPassword, n);
  *args->retLength = n;
  return ERR_BSAFE_EXTERNAL_PASSWORD;
}

TEST_F(FixtureTest, APasswordWithAccentedLettersOpensTheIdWhenGivenInLmbcs) {
  std::string fixture = demoFixture();
  const std::string demo = "\"password\": \"quorvel-demo\"";
  ASSERT_NE(fixture.find(demo), std::string::npos);
  // The demo's password text is replaced with one holding accented letters, written as UTF-8 in
  // the fixture.
  fixture.replace(fixture.find(demo), demo.size(), "\"password\": \"Grüße aus Köln\"");
  std::string error;
  ASSERT_TRUE(fixture::loadFixture(fixture, dir().string(), &error)) << error;
  ASSERT_EQ(restartNotes(), NOERROR);
  const std::u16string wide = u"Gr\u00fc\u00dfe aus K\u00f6ln";
  // The buffer starts zeroed and the translation gets one byte less than its size, so the result
  // always ends in a NUL for strlen.
  char lmbcs[64] = {};
  // The source length is in bytes, two per UTF-16 unit. A positive return means some LMBCS bytes
  // were written.
  ASSERT_GT(OSTranslate(OS_TRANSLATE_UNICODE_TO_LMBCS, reinterpret_cast<const char*>(wide.data()),
                        static_cast<WORD>(wide.size() * 2), lmbcs, sizeof lmbcs - 1),
            0);
  gLmbcsPassword = lmbcs;
  HEMREGISTRATION hook = 0;
  ASSERT_EQ(EMRegister(EM_GETPASSWORD, EM_REG_BEFORE, lmbcsPasswordHook, 0, &hook), NOERROR);
  DBHANDLE mail = 0;
  // Opening the server database succeeds only if the hash stored in the ID file is of the
  // password's LMBCS form.
  EXPECT_EQ(NSFDbOpen("Mail1/Acme!!mail\\jdoe.nsf", &mail), NOERROR);
  if (mail != 0) NSFDbClose(mail);
  EXPECT_EQ(EMDeregister(hook), NOERROR);
}

TEST_F(FixtureTest, FixturePasswordsAreStoredAsHashes) {
  std::string error;
  ASSERT_TRUE(fixture::loadFixture(
      R"({"idFiles":[{"path":"ids/jane.id","name":"CN=Jane/O=Acme","password":"Fixture-Secret","iterations":1000}]})",
      folder("ids"), &error))
      << error;
  // The ID path inside the fixture is also ids/, so the file sits under ids/ids/.
  std::string id = readFile(dir() / "ids" / "ids" / "jane.id");
  EXPECT_NE(id.find("CN=Jane/O=Acme"), std::string::npos);
  // The user name is stored in the file, but the plain password text is not.
  EXPECT_EQ(id.find("Fixture-Secret"), std::string::npos);
}

}  // namespace
}  // namespace notes::test
