// The calendar bulk load through the loaded plug-in's slots 37 and 38
// against a seeded mail file: one record per entry, the state documents it
// leaves, a second load, entries that vanish during a load, and failures.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calendar_mail_json.h"
#include "kvn/calendar_record.h"
#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

namespace cical = kvn::cical;

constexpr const char* kStatePath = "CN=Mail1/O=Acme!!QVH\\state\\jdoe.nsf";
constexpr const char* kMailPath = "CN=Mail1/O=Acme!!mail\\jdoe.nsf";

// One calendar-entry record read field by field: its values by tag, in order.
struct Record {
  std::multimap<std::uint8_t, std::vector<std::uint8_t>> fields;

  [[nodiscard]] bool has(std::uint8_t tag) const { return fields.contains(tag); }
  [[nodiscard]] std::uint32_t number(std::uint8_t tag) const {
    auto it = fields.find(tag);
    std::uint32_t v = 0;
    if (it != fields.end()) {
      for (std::uint8_t b : it->second) v = v << 8 | b;
    }
    return v;
  }
  // The values of a person tag: each an address and a name, NUL-separated
  // in the record's text encoding; returned raw.
  [[nodiscard]] std::vector<std::string> all(std::uint8_t tag) const {
    std::vector<std::string> out;
    auto [from, to] = fields.equal_range(tag);
    for (auto it = from; it != to; ++it) out.emplace_back(it->second.begin(), it->second.end());
    return out;
  }
};

// Lead-in 17 10 01 01 01, then type, base-128 length and value, then 00.
Record decode(const std::vector<std::uint8_t>& bytes) {
  Record record;
  EXPECT_GE(bytes.size(), 6u);
  if (bytes.size() < 6) return record;
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5),
            (std::vector<std::uint8_t>{0x17, 0x10, 0x01, 0x01, 0x01}));
  std::size_t at = 5;
  while (at < bytes.size() - 1) {
    std::uint8_t tag = bytes[at++];
    std::size_t length = 0;
    while (at < bytes.size()) {
      std::uint8_t b = bytes[at++];
      length = length << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    EXPECT_LE(at + length, bytes.size() - 1);
    if (at + length > bytes.size() - 1) break;
    record.fields.emplace(
        tag, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length)));
    at += length;
  }
  EXPECT_EQ(bytes.back(), 0x00);
  return record;
}

std::string text(const std::vector<std::uint8_t>& value) { return {value.begin(), value.end()}; }
std::string subjectOf(const Record& record) {
  auto it = record.fields.find(cical::kTagSubject);
  return it == record.fields.end() ? std::string() : text(it->second);
}

class Listener : public kvn::SilentUploadListener {
 public:
  void showUploadStatus() override { ++preparing; }
  int preparing = 0;
};

class CalendarLoadTest : public PluginFixture {
 protected:
  void beginWith(const std::string& mailNotes, const std::string& people = "",
                 const std::string& account = "") {
    beginSessionWith(withCalendar(sessionFixtureJson(accountItems(kUser, account)), mailNotes, people));
  }

  // One call of slot 37: its result and block.
  int next(std::vector<std::uint8_t>* block) {
    std::uint8_t* bytes = nullptr;
    int length = -1;
    int result = table().getNextCicalBlock(&bytes, &length, &_caps, &_listener);
    block->assign(bytes, bytes + (bytes == nullptr ? 0 : length));
    return result;
  }

  // Runs a whole load; the records in order and the results of the calls.
  std::vector<Record> load(int window, std::vector<int>* results, int expectedCount) {
    EXPECT_EQ(table().initializeCalendar(window), expectedCount);
    std::vector<Record> records;
    for (int call = 0; call < 50; ++call) {
      std::vector<std::uint8_t> block;
      int result = next(&block);
      results->push_back(result);
      if (!block.empty()) records.push_back(decode(block));
      if (result != 0) break;
    }
    return records;
  }

  // Every calendar state document's ReferenceID and QVHSequence, read with
  // the test's own runtime.
  static std::map<std::uint32_t, double> stateDocuments() {
    std::map<std::uint32_t, double> out;
    EXPECT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
    notes::DBHANDLE db = 0;
    EXPECT_EQ(notes::NSFDbOpen(kStatePath, &db), notes::NOERROR);
    std::vector<notes::NOTEID> ids = search(db, "Form = \"fCalItem\"");
    for (notes::NOTEID id : ids) {
      notes::NOTEHANDLE note = 0;
      if (notes::NSFNoteOpen(db, id, 0, &note) != notes::NOERROR) continue;
      double reference = 0;
      double sequence = 0;
      notes::NSFItemGetNumber(note, "ReferenceID", &reference);
      notes::NSFItemGetNumber(note, "QVHSequence", &sequence);
      out[static_cast<std::uint32_t>(reference)] = sequence;
      notes::NSFNoteClose(note);
    }
    notes::NSFDbClose(db);
    notes::NotesTerm();
    return out;
  }

  static std::vector<notes::NOTEID> search(notes::DBHANDLE db, const char* formula) {
    notes::DHANDLE compiled = 0;
    notes::WORD compiledLength = 0;
    notes::STATUS error = 0;
    notes::WORD line = 0, column = 0, offset = 0, length = 0;
    EXPECT_EQ(notes::NSFFormulaCompile(nullptr, 0, formula, static_cast<notes::WORD>(std::strlen(formula)),
                                       &compiled, &compiledLength, &error, &line, &column, &offset, &length),
              notes::NOERROR);
    std::vector<notes::NOTEID> ids;
    notes::NSFSearch(
        db, compiled, nullptr, 0, notes::NOTE_CLASS_DOCUMENT, nullptr,
        [](void* ctx, notes::SEARCH_MATCH* match, notes::ITEM_TABLE*) -> notes::STATUS {
          static_cast<std::vector<notes::NOTEID>*>(ctx)->push_back(match->ID.NoteID);
          return notes::NOERROR;
        },
        &ids, nullptr);
    notes::OSMemFree(compiled);
    return ids;
  }

  static void deleteMailNotes(const char* formula) {
    ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
    notes::DBHANDLE db = 0;
    ASSERT_EQ(notes::NSFDbOpen(kMailPath, &db), notes::NOERROR);
    for (notes::NOTEID id : search(db, formula)) EXPECT_EQ(notes::NSFNoteDelete(db, id, 0), notes::NOERROR);
    notes::NSFDbClose(db);
    notes::NotesTerm();
  }

  Listener _listener;
  kvn::DeviceCapabilitiesValues _caps;
};

const std::string kThreeEntries =
    appointmentJson("Dentist", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z") + "," +
    appointmentJson("Holiday", "2030-05-03T00:00:00.00Z", "2030-05-05T00:00:00.00Z", "", "2") + "," +
    meetingJson("Planning", "2030-03-05T09:00:00.00Z", "2030-03-05T10:00:00.00Z", "CN=John Roe/O=Acme",
                {"CN=John Roe/O=Acme", "CN=Unknown Person/O=Acme"});
const std::string kDirectory = directoryPersonJson("CN=John Roe/O=Acme", "jroe", "john.roe@acme.com");

TEST_F(CalendarLoadTest, EachEntryGoesOutOnceAndTheStateDocumentsRememberIt) {
  beginWith(kThreeEntries, kDirectory);
  std::vector<int> results;
  std::vector<Record> records = load(-1, &results, 3);
  EXPECT_EQ(results, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(_listener.preparing, 1);
  ASSERT_EQ(records.size(), 3u);

  std::map<std::string, Record> bySubject;
  for (const Record& r : records) bySubject[subjectOf(r)] = r;
  ASSERT_EQ(bySubject.size(), 3u);
  const Record& dentist = bySubject["Dentist"];
  EXPECT_EQ(dentist.number(cical::kTagStart), 1898866800u);  // 2030-03-04 15:00 UTC
  EXPECT_EQ(dentist.number(cical::kTagEnd), 1898870400u);
  EXPECT_EQ(dentist.number(cical::kTagServerSequence), 1u);  // raised from 0 as it went out
  EXPECT_FALSE(dentist.has(cical::kTagAllDay));
  EXPECT_FALSE(dentist.has(cical::kTagOrganizer));

  const Record& holiday = bySubject["Holiday"];
  EXPECT_TRUE(holiday.has(cical::kTagAllDay));
  EXPECT_EQ(holiday.number(cical::kTagEnd) - holiday.number(cical::kTagStart), 3u * 86400u);

  // The chair and a known attendee resolve to the directory's address and
  // name; an unknown attendee goes out as written.
  const Record& planning = bySubject["Planning"];
  std::vector<std::string> organizer = planning.all(cical::kTagOrganizer);
  ASSERT_EQ(organizer.size(), 1u);
  EXPECT_NE(organizer[0].find("john.roe@acme.com"), std::string::npos);
  std::string attendees;
  for (std::uint8_t tag = 0x07; tag <= 0x0A; ++tag) {
    for (const std::string& a : planning.all(tag)) attendees += a + "|";
  }
  EXPECT_NE(attendees.find("john.roe@acme.com"), std::string::npos);
  EXPECT_NE(attendees.find("CN=Unknown Person/O=Acme"), std::string::npos);

  // The state documents hold each entry's reference id with its sequence.
  std::map<std::uint32_t, double> states = stateDocuments();
  ASSERT_EQ(states.size(), 3u);
  for (const Record& r : records) {
    ASSERT_TRUE(states.contains(r.number(cical::kTagReferenceId)));
    EXPECT_EQ(states[r.number(cical::kTagReferenceId)], 1.0);
  }

  // A second load sends the same entries under the same ids, one sequence on.
  results.clear();
  std::vector<Record> again = load(-1, &results, 3);
  ASSERT_EQ(again.size(), 3u);
  std::set<std::uint32_t> first;
  std::set<std::uint32_t> second;
  for (std::size_t i = 0; i < 3; ++i) {
    first.insert(records[i].number(cical::kTagReferenceId));
    second.insert(again[i].number(cical::kTagReferenceId));
    EXPECT_EQ(again[i].number(cical::kTagServerSequence), 2u);
  }
  EXPECT_EQ(first, second);
}

// A weekly series whose second occurrence moved a day, and the chair's copy
// of a meeting with one reply: the series goes out as its parent with the
// rule, then the moved occurrence as an entry of its own; the reply shows
// as the attendee's status.
TEST_F(CalendarLoadTest, SeriesComeBeforeTheirExceptionsAndRepliesShowAsStatuses) {
  const std::string unid = "0000000100000002000000030000000A";
  const std::string seriesItems = textItem("OrgRepeat", "1") + "," + textItem("RepeatUnit", "W") + "," +
                                  textItem("RepeatInterval", "1") + "," + textListItem("RepeatAdjust", {"2"});
  std::string parent =
      appointmentJson("Standup", "2030-01-08T09:00:00.00Z", "2030-01-08T09:30:00.00Z", seriesItems);
  parent.replace(0, 1, R"({"unid": ")" + unid + R"(", )");
  auto instance = [&](const std::string& day, const std::string& repeatDay) {
    return appointmentJson("Standup", day + "T09:00:00.00Z", day + "T09:30:00.00Z",
                           textItem("OrgRepeat", "1") +
                               R"(, {"name": "$REF", "type": "reflist", "value": [")" + unid +
                               R"("]}, {"name": "RepeatInstanceDates", "type": "timelist", "value": [")" +
                               repeatDay + R"(T09:00:00.00Z"]})");
  };
  std::string budget = appointmentJson(
      "Budget", "2030-02-01T13:00:00.00Z", "2030-02-01T14:00:00.00Z",
      textListItem("RequiredAttendees", {"CN=John Roe/O=Acme", "CN=Unknown Person/O=Acme"}), "3");
  const std::string budgetUnid = "0000000100000002000000030000000B";
  budget.replace(0, 1, R"({"unid": ")" + budgetUnid + R"(", )");
  std::string reply =
      R"({"items": [)" + textItem("Form", "Notice") + "," + textItem("NoticeType", "A") + "," +
      textItem("Principal", "CN=John Roe/O=Acme") + "," + timeItem("PostedDate", "2030-01-20T10:00:00.00Z") +
      R"(, {"name": "SequenceNum", "type": "number", "value": 1}, {"name": "$REF", "type": "reflist", "value": [")" +
      budgetUnid + R"("]}]})";
  beginWith(parent + "," + instance("2030-01-08", "2030-01-08") + "," + instance("2030-01-16", "2030-01-15") +
                "," + instance("2030-01-22", "2030-01-22") + "," + budget + "," + reply,
            kDirectory);
  std::vector<int> results;
  std::vector<Record> records = load(-1, &results, 5);
  ASSERT_EQ(records.size(), 3u);

  const Record& series = records[0];
  EXPECT_EQ(series.number(cical::kTagRecurrenceMark), cical::kMarkRepeating);
  EXPECT_EQ(series.number(cical::kTagRuleKind), cical::kWeekly);
  EXPECT_EQ(series.number(cical::kTagRuleWeekdays), 0x04u);
  EXPECT_EQ(series.all(cical::kTagExcludedDate).size(), 1u);

  const Record& moved = records[1];
  EXPECT_EQ(moved.number(cical::kTagRecurrenceMark), cical::kMarkSingle);
  EXPECT_EQ(moved.number(cical::kTagParentReferenceId), series.number(cical::kTagReferenceId));
  EXPECT_EQ(moved.number(cical::kTagStart), 1894784400u);  // 2030-01-16 09:00 UTC
  EXPECT_NE(moved.number(cical::kTagReferenceId), series.number(cical::kTagReferenceId));

  const Record& meeting = records[2];
  EXPECT_EQ(subjectOf(meeting), "Budget");
  std::vector<std::string> accepted = meeting.all(0x07);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(accepted[0].find("john.roe@acme.com"), std::string::npos);
  EXPECT_EQ(meeting.all(0x0A).size(), 1u);  // the stranger has not replied
}

// The program asks for each block on a short-lived thread of its own, and
// counts on another: the load holds its databases across them.
TEST_F(CalendarLoadTest, EachBlockMayComeOnAThreadOfItsOwn) {
  beginWith(kThreeEntries, kDirectory);
  int count = 0;
  std::thread([&] { count = table().initializeCalendar(-1); }).join();
  EXPECT_EQ(count, 3);
  std::vector<int> results;
  std::set<std::string> subjects;
  for (int call = 0; call < 3; ++call) {
    std::vector<std::uint8_t> block;
    std::thread([&] { results.push_back(next(&block)); }).join();
    if (!block.empty()) subjects.insert(subjectOf(decode(block)));
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(subjects, (std::set<std::string>{"Dentist", "Holiday", "Planning"}));
}

TEST_F(CalendarLoadTest, EntriesDeletedDuringTheLoadEndItCleanly) {
  beginWith(kThreeEntries, kDirectory);
  EXPECT_EQ(table().initializeCalendar(-1), 3);
  std::vector<std::uint8_t> block;
  ASSERT_EQ(next(&block), 0);
  ASSERT_FALSE(block.empty());
  std::string sent = subjectOf(decode(block));
  for (const char* subject : {"Dentist", "Holiday", "Planning"}) {
    if (sent != subject) deleteMailNotes((std::string("Subject = \"") + subject + "\"").c_str());
  }
  EXPECT_EQ(next(&block), 1);
  EXPECT_TRUE(block.empty());
  // The load is over: the next call starts a new one, with the one left.
  EXPECT_EQ(next(&block), 1);
  EXPECT_FALSE(block.empty());
}

// A load's state documents are stored a batch at a time: a process that dies
// in the middle of a load leaves the sync database as it was before the
// batch (never part of a document), and the next load sends every entry
// whole.
TEST_F(CalendarLoadTest, ALoadCutShortByACrashLeavesTheStateWholeForTheNext) {
  beginWith(kThreeEntries, kDirectory);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Two of the three entries go out, then the process dies.
    std::vector<std::uint8_t> block;
    const bool sent = table().initializeCalendar(-1) == 3 && next(&block) == 0 && next(&block) == 0;
    _exit(sent ? 7 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(stateDocuments().empty());

  std::vector<int> results;
  std::vector<Record> records = load(-1, &results, 3);
  EXPECT_EQ(results, (std::vector<int>{0, 0, 1}));
  ASSERT_EQ(records.size(), 3u);
  std::map<std::uint32_t, double> states = stateDocuments();
  ASSERT_EQ(states.size(), 3u);
  for (const Record& r : records) {
    EXPECT_EQ(r.number(cical::kTagServerSequence), 1u);
    EXPECT_EQ(states[r.number(cical::kTagReferenceId)], 1.0);
  }
}

// A load the program gives up on keeps the state of what went out once the
// session ends.
TEST_F(CalendarLoadTest, AnAbandonedLoadKeepsTheStateOfWhatWentOut) {
  beginWith(kThreeEntries, kDirectory);
  EXPECT_EQ(table().initializeCalendar(-1), 3);
  std::vector<std::uint8_t> block;
  ASSERT_EQ(next(&block), 0);
  ASSERT_EQ(next(&block), 0);
  table().sessionEnd(nullptr);
  EXPECT_EQ(stateDocuments().size(), 2u);
}

TEST_F(CalendarLoadTest, TheWindowLeavesOutWhatEndedBeforeIt) {
  beginWith(kThreeEntries + "," +
            appointmentJson("Old", "2006-07-01T15:00:00.00Z", "2006-07-01T16:00:00.00Z"));
  std::vector<int> results;
  std::vector<Record> records = load(30, &results, 3);
  EXPECT_EQ(records.size(), 3u);
  for (const Record& r : records) EXPECT_NE(subjectOf(r), "Old");
  results.clear();
  EXPECT_EQ(load(-1, &results, 4).size(), 4u);
}

TEST_F(CalendarLoadTest, AnUnreadableMailFileIsReportedNotAnEmptyCalendar) {
  std::string account = accountItems(kUser, "");
  const std::string stateDb = R"(QVH\\state\\jdoe.nsf)";
  account.replace(account.find(stateDb), stateDb.size(), R"(QVH\\state\\gone.nsf)");
  beginSessionWith(withCalendar(sessionFixtureJson(account), kThreeEntries));
  EXPECT_EQ(table().initializeCalendar(-1), -1);
  std::vector<std::uint8_t> block;
  EXPECT_EQ(next(&block), 16);
}

TEST_F(CalendarLoadTest, ADamagedMailFileFailsTheLoadInsteadOfLeavingEntriesOut) {
  beginWith(kThreeEntries);
  // One entry's subject no longer decodes (written through a connection of
  // the test's own, as damage would leave it).
  sqlite3* db = nullptr;
  const auto file = root() / "notes" / "servers" / "mail1_acme" / "mail" / "jdoe.nsf";
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "UPDATE items SET value = x'05' WHERE name = CAST('Subject' AS BLOB) AND note_id ="
                         " (SELECT max(note_id) FROM items WHERE name = CAST('Subject' AS BLOB))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
  EXPECT_EQ(table().initializeCalendar(-1), -1);
  std::vector<std::uint8_t> block;
  EXPECT_EQ(next(&block), 16);
  EXPECT_TRUE(block.empty());
}

TEST_F(CalendarLoadTest, AnEmptyCalendarSendsNothing) {
  beginWith("");
  std::vector<int> results;
  EXPECT_TRUE(load(-1, &results, 0).empty());
  EXPECT_EQ(results, (std::vector<int>{2}));
}

// A meeting lists at most 32 attendees; a 33rd and more go out as one
// "[Truncated]" attendee (address and name) with the status of no reply.
TEST_F(CalendarLoadTest, AttendeesStopAtThirtyTwoAndMoreGoOutAsTruncated) {
  auto invited = [](int n) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names.push_back("CN=Person " + std::to_string(i) + "/O=Acme");
    return names;
  };
  beginWith(meetingJson("Full", "2030-03-05T09:00:00.00Z", "2030-03-05T10:00:00.00Z", "CN=John Roe/O=Acme",
                        invited(32)) +
            "," +
            meetingJson("Over", "2030-03-06T09:00:00.00Z", "2030-03-06T10:00:00.00Z", "CN=John Roe/O=Acme",
                        invited(33)));
  std::vector<int> results;
  std::vector<Record> records = load(-1, &results, 2);
  ASSERT_EQ(records.size(), 2u);
  const std::string truncated = std::string("[Truncated]") + '\0' + "[Truncated]";
  for (const Record& r : records) {
    SCOPED_TRACE(subjectOf(r));
    std::vector<std::string> attendees;
    for (std::uint8_t tag = 0x07; tag <= 0x0A; ++tag) {
      for (const std::string& a : r.all(tag)) attendees.push_back(a);
    }
    const std::vector<std::string> noReply = r.all(0x0A);
    if (subjectOf(r) == "Full") {
      EXPECT_EQ(attendees.size(), 32u);
      EXPECT_EQ(std::count(attendees.begin(), attendees.end(), truncated), 0);
    } else {
      ASSERT_EQ(attendees.size(), 33u);
      ASSERT_FALSE(noReply.empty());
      EXPECT_EQ(noReply.back(), truncated);
      EXPECT_EQ(std::count(attendees.begin(), attendees.end(), truncated), 1);
      EXPECT_NE(std::find(attendees.begin(), attendees.end(),
                          std::string("CN=Person 31/O=Acme") + '\0' + "CN=Person 31/O=Acme"),
                attendees.end());
    }
  }
}

// Calendar texts follow the calendar's own list of encodings, item 9 of
// the device's application data, not the mail's item 8: a subject that
// Windows-1252 cannot hold goes as UTF-8 under the marked tag only when
// item 9 allows UTF-8.
TEST_F(CalendarLoadTest, CalendarTextsFollowItemNineOfTheDevice) {
  beginWith(appointmentJson("Tea \u00e4\u4e2d", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> raw;
    bool utf8;
  };
  const Case cases[] = {
      {"item 9 lists UTF-8", {0x09, 0x01, 0x00}, true},
      {"only item 8 lists UTF-8", {0x08, 0x01, 0x00}, false},
      {"no application data", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _caps.setRawData(c.raw.data(), static_cast<std::uint32_t>(c.raw.size()));
    std::vector<int> results;
    std::vector<Record> records = load(-1, &results, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].has(0x80 | cical::kTagSubject), c.utf8);
    EXPECT_EQ(records[0].has(cical::kTagSubject), !c.utf8);
    if (c.utf8) {
      const std::string expected = std::string(1, '\0') + "Tea \xC3\xA4\xE4\xB8\xAD";
      EXPECT_EQ(records[0].all(0x80 | cical::kTagSubject), std::vector<std::string>{expected});
    }
  }
}

}  // namespace
}  // namespace qvnotes::test
