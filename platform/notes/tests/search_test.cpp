/*
 * Builds a small mail database and checks formula compiling and NSFSearch against it. SetUp stores
 * five documents (an account, a dated repeating appointment, a response to it, an undated
 * appointment and a memo with a quoted subject) plus one view note, and keeps their ids in fields.
 * The search helper compiles a formula, searches documents only, and collects the ids the callback
 * marks as matching; its results come back in note id order. Other tests call NSFSearch directly
 * to check summary buffers, callback stops, changes made during a search, deletions, and
 * incremental searches from a given time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes/memory.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

class SearchTest : public NotesFixture {
 protected:
  // The parent is saved before its UNID is read, and the response is created after that, so the
  // response can refer to the parent.
  void SetUp() override {
    NotesFixture::SetUp();
    _db = createAndOpen("mail.nsf");
    // 1: the account; 2: an appointment on 2006-07-01 and 2006-07-10;
    // 3: a response to 2; 4: an appointment without dates;
    // 5: a quoted subject; 6: a view (not a document).
    _account = add({{"Form", "Account"}, {"UserName", "CN=Jane Doe/O=Acme"}});
    _parent = add({{"Form", "Appointment"}, {"Subject", "Weekly"}, {"RepeatHow", "W"}});
    // The two Unix times are noon UTC on 2006-07-01 and 2006-07-10; the ini sets TimeZone=0.
    setDates(_parent, {timeDateFromUnix(1151755200), timeDateFromUnix(1152532800)});
    NOTEHANDLE parent = 0;
    NSFNoteOpen(_db, _parent, 0, &parent);
    _parentUnid = unidOf(parent);
    NSFNoteClose(parent);
    _response = add({{"Form", "Appointment"}, {"Subject", "Weekly"}});
    addRef(_response, _parentUnid);
    _undated = add({{"Form", "Appointment"}, {"Subject", "Later"}});
    _quoted = add({{"Form", "Memo"}, {"Subject", "say \"hi\" \\o/"}});
    // The view has Form set to Appointment, but its class is not a document, so searches limited
    // to NOTE_CLASS_DOCUMENT never return it; that is why no expected list holds it.
    NOTEHANDLE view = 0;
    NSFNoteCreate(_db, &view);
    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(view, _NOTE_CLASS, &viewClass);
    NSFItemSetText(view, "Form", "Appointment", 11);
    NSFNoteUpdate(view, 0);
    NSFNoteClose(view);
  }

  // Writes each pair as a single text item and saves once. The note class is left as created; the
  // searches treat these notes as documents.
  NOTEID add(const std::vector<std::pair<std::string, std::string>>& items) {
    NOTEHANDLE note = 0;
    NSFNoteCreate(_db, &note);
    for (const auto& [name, value] : items) {
      NSFItemSetText(note, name.c_str(), value.data(), static_cast<WORD>(value.size()));
    }
    NSFNoteUpdate(note, 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }
  // value[0] holds the date count and the first 4 bytes form the header; the dates follow it. For
  // example, two dates give 4 + 2 * sizeof(TIMEDATE) bytes with value[0] == 2. 16 is the length of
  // "CalendarDateTime".
  void setDates(NOTEID id, const std::vector<TIMEDATE>& dates) {
    NOTEHANDLE note = 0;
    NSFNoteOpen(_db, id, 0, &note);
    // Sized once and copied into: GCC 12 at -O3 misreads a growing insert as
    // an overflow (-Wstringop-overflow).
    std::vector<BYTE> value(4 + dates.size() * sizeof(TIMEDATE));
    value[0] = static_cast<BYTE>(dates.size());
    if (!dates.empty()) std::memcpy(value.data() + 4, dates.data(), dates.size() * sizeof(TIMEDATE));
    NSFItemAppend(note, ITEM_SUMMARY, "CalendarDateTime", 16, TYPE_TIME_RANGE, value.data(), value.size());
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  // Builds a two-byte header followed by the parent's raw UNID bytes; 4 is the length of "$REF".
  void addRef(NOTEID id, const UNID& parent) {
    NOTEHANDLE note = 0;
    NSFNoteOpen(_db, id, 0, &note);
    std::vector<BYTE> value = {1, 0};
    auto* p = reinterpret_cast<const BYTE*>(&parent);
    value.insert(value.end(), p, p + sizeof parent);
    NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, value.data(), value.size());
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }

  // If the compile fails, no search runs: the status is the compile error and the list is empty.
  // The compiled formula is freed only when compiling succeeded. A callback call without SE_FMATCH
  // set is not recorded.
  std::vector<NOTEID> search(const std::string& formula, STATUS* status = nullptr) {
    DHANDLE compiled = 0;
    STATUS error = 0;
    STATUS s = NSFFormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &compiled,
                                 nullptr, &error, nullptr, nullptr, nullptr, nullptr);
    std::vector<NOTEID> found;
    if (s == NOERROR) {
      s = NSFSearch(
          _db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
          [](void* ctx, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
            if (match->SERetFlags & SE_FMATCH)
              static_cast<std::vector<NOTEID>*>(ctx)->push_back(match->ID.NoteID);
            return NOERROR;
          },
          &found, nullptr);
      OSMemFree(compiled);
    }
    if (status) *status = s;
    return found;
  }

  // Prints File then Note, taking the high word of each first, as 32 hex digits. This is the text
  // the formulas compare @Text($REF) against.
  static std::string unidText(const UNID& unid) {
    char text[40];
    (void)std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                        unid.Note.Innards[1], unid.Note.Innards[0]);
    return text;
  }

  DBHANDLE _db = 0;
  NOTEID _account = 0, _parent = 0, _response = 0, _undated = 0, _quoted = 0;
  UNID _parentUnid{};
};

// Each formula must compile and return exactly these ids, in order. The cases cover case-blind
// text, quoted escapes, $REF matching, and a date window: the last date on or after a start, or
// any date on or before an end.
TEST_F(SearchTest, FormulasSelectWhatTheySay) {
  std::string ref = unidText(_parentUnid);
  struct Case {
    std::string formula;
    std::vector<NOTEID> expected;
  } cases[] = {
      {"Form = \"Account\" & UserName = \"CN=Jane Doe/O=Acme\"", {_account}},
      {"Form = \"account\"", {_account}},  // text compares without case
      {"UserName = \"CN=Joe/O=Acme\"", {}},
      {"Form = \"Appointment\"", {_parent, _response, _undated}},
      {"Form = \"Appointment\" & @IsAvailable(RepeatHow) & Subject = \"Weekly\"", {_parent}},
      {"@Text($REF) = \"" + ref + "\"", {_response}},
      {"@Text($REF) = \"" + ref + "\" & @IsAvailable(CalendarDateTime)", {}},
      {"Subject = \"say \\\"hi\\\" \\\\o/\"", {_quoted}},
      {"(Form = \"Memo\")", {_quoted}},
      // The last date (2006-07-10) on or after the window start.
      {"Form = \"Appointment\" & @IsAvailable(CalendarDateTime) & ( "
       "@Date(@Select(@Elements(CalendarDateTime);CalendarDateTime)) >= @Date(2006;7;5) )",
       {_parent}},
      {"@Date(@Select(@Elements(CalendarDateTime);CalendarDateTime)) >= @Date(2006;7;11)", {}},
      // Any date on or before the window end.
      {"( @Date(CalendarDateTime) <= @Date(2006;7;1) )", {_parent}},
      {"@Date(CalendarDateTime) <= @Date(2006;6;30)", {}},
      {"@Date(CalendarDateTime) >= @Date(2004;2;29)", {_parent}},
  };
  for (const auto& c : cases) {
    STATUS status = 0;
    EXPECT_EQ(search(c.formula, &status), c.expected) << c.formula;
    EXPECT_EQ(status, NOERROR) << c.formula;
  }
}

TEST_F(SearchTest, FormulasOutsideTheSubsetFailToCompileWithTheirPosition) {
  struct Case {
    std::string formula;
    STATUS error;
    WORD line, column, offset, length;
  } cases[] = {
      {"", ERR_FORMULA_SYNTAX, 1, 1, 0, 0},
      {"SELECT @All", ERR_FORMULA_SYNTAX, 1, 8, 7, 4},
      {"Form = \"A\" | Form = \"B\"", ERR_FORMULA_UNKNOWN, 1, 12, 11, 1},
      {"Form = \"unterminated", ERR_FORMULA_STRING, 1, 8, 7, 13},
      {"Form = \"bad \\n escape\"", ERR_FORMULA_STRING, 1, 13, 12, 2},
      {"Form = @Now", ERR_FORMULA_UNKNOWN, 1, 8, 7, 4},
      {"Form >= \"A\"", ERR_FORMULA_TYPE, 1, 6, 5, 2},
      {"@Date(CalendarDateTime) = \"x\"", ERR_FORMULA_TYPE, 1, 25, 24, 1},
      {"Form = \"A\" &\n  (Subject = )", ERR_FORMULA_SYNTAX, 2, 14, 26, 1},
      {"@Date(@Select(@Elements(A);B)) >= @Date(2006;1;1)", ERR_FORMULA_UNKNOWN, 1, 28, 27, 1},
      {"Form = \"A\" Form", ERR_FORMULA_SYNTAX, 1, 12, 11, 4},
      // Days a month lacks are errors, never rolled into the next month.
      {"@Date(X) >= @Date(2006;2;30)", ERR_FORMULA_TYPE, 1, 28, 27, 1},
      {"@Date(X) >= @Date(2007;2;29)", ERR_FORMULA_TYPE, 1, 28, 27, 1},
      {"@Date(X) >= @Date(2006;4;31)", ERR_FORMULA_TYPE, 1, 28, 27, 1},
      {"@Date(X) >= @Date(2006;13;1)", ERR_FORMULA_TYPE, 1, 28, 27, 1},
  };
  for (const auto& c : cases) {
    DHANDLE compiled = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, length = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, c.formula.data(), static_cast<WORD>(c.formula.size()), &compiled,
                                nullptr, &error, &line, &column, &offset, &length),
              ERR_FORMULA_COMPILATION)
        << c.formula;
    // A failed compile leaves the output handle at 0, so there is nothing to free.
    EXPECT_EQ(compiled, 0u);
    EXPECT_EQ(error, c.error) << c.formula;
    EXPECT_EQ((std::tuple{line, column, offset, length}), (std::tuple{c.line, c.column, c.offset, c.length}))
        << c.formula;
  }
}

// "Secret" is written with summary FALSE, so it must not appear in the summary buffer. The number
// 4294967294 is above the 32-bit range and must come back as the full 8-byte value.
TEST_F(SearchTest, SummaryBuffersHoldOnlySummaryItems) {
  NOTEHANDLE note = 0;
  NSFNoteOpen(_db, _account, 0, &note);
  NSFItemSetTextSummary(note, "Secret", "x", 1, FALSE);
  NUMBER id = 4294967294.0;
  NSFItemSetNumber(note, "ITPolicyID", &id);
  NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
  std::string formula = "Form = \"Account\"";
  DHANDLE compiled = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &compiled,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  struct Seen {
    int calls = 0;
    // Starts as true, so the check fails if the callback never ran.
    bool hasSecret = true;
    std::string user;
    double policy = 0;
  } seen;
  ASSERT_EQ(
      NSFSearch(
          _db, compiled, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr,
          [](void* ctx, SEARCH_MATCH*, ITEM_TABLE* summary) -> STATUS {
            auto* s = static_cast<Seen*>(ctx);
            ++s->calls;
            s->hasSecret = NSFLocateSummaryValue(summary, "Secret", nullptr, nullptr, nullptr);
            const void* value = nullptr;
            WORD length = 0, type = 0;
            // Looked up as "username" while stored as "UserName": summary names match without
            // case.
            if (NSFLocateSummaryValue(summary, "username", &value, &length, &type) && type == TYPE_TEXT) {
              s->user.assign(static_cast<const char*>(value), length);
            }
            if (NSFLocateSummaryValue(summary, "ITPolicyID", &value, &length, &type) && length == 8) {
              std::memcpy(&s->policy, value, 8);
            }
            return NOERROR;
          },
          &seen, nullptr),
      NOERROR);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.hasSecret);
  EXPECT_EQ(seen.user, "CN=Jane Doe/O=Acme");
  EXPECT_EQ(seen.policy, 4294967294.0);
  OSMemFree(compiled);
}

// A null formula handle matches every document. The callback's second call returns a fault, which
// ends the search and becomes NSFSearch's result, so calls is exactly 2. After that, a handle that
// names no database gives ERR_INVALID_HANDLE.
TEST_F(SearchTest, ACallbackResultStopsTheSearch) {
  int calls = 0;
  EXPECT_EQ(NSFSearch(
                _db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void* ctx, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
                  return ++*static_cast<int*>(ctx) == 2 ? ERR_INJECTED_FAULT : NOERROR;
                },
                &calls, nullptr),
            ERR_INJECTED_FAULT);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(NSFSearch(
                _db, 999999, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void*, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS { return NOERROR; }, nullptr, nullptr),
            ERR_INVALID_HANDLE);
}

// A note the callback changes before the search reaches it is tested as it
// now stands, not as it was when the search began.
TEST_F(SearchTest, NotesTheCallbackChangesAreTestedAsChanged) {
  // On the first match, _parent, the callback makes _undated a Memo and _quoted an Appointment. So
  // the search skips the first and returns the second.
  struct Context {
    DBHANDLE db;
    NOTEID noLonger, now;
    std::vector<NOTEID> found;
  } context{_db, _undated, _quoted, {}};
  const std::string formula = "Form = \"Appointment\"";
  DHANDLE compiled = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &compiled,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  EXPECT_EQ(
      NSFSearch(
          _db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
          [](void* ctx, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
            auto* c = static_cast<Context*>(ctx);
            if (c->found.empty()) {
              for (auto [id, form] : {std::pair{c->noLonger, "Memo"}, std::pair{c->now, "Appointment"}}) {
                NOTEHANDLE note = 0;
                EXPECT_EQ(NSFNoteOpen(c->db, id, 0, &note), NOERROR);
                NSFItemSetText(note, "Form", form, static_cast<WORD>(std::strlen(form)));
                EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
                NSFNoteClose(note);
              }
            }
            c->found.push_back(match->ID.NoteID);
            return NOERROR;
          },
          &context, nullptr),
      NOERROR);
  OSMemFree(compiled);
  EXPECT_EQ(context.found, (std::vector<NOTEID>{_parent, _response, _quoted}));
}

TEST_F(SearchTest, DeletedNotesAreNotFound) {
  NSFNoteDelete(_db, _account, UPDATE_FORCE);
  EXPECT_TRUE(search("Form = \"Account\"").empty());
}

// An incremental search hands out the live documents changed after the
// given time, and nothing that did not change.
TEST_F(SearchTest, ASinceTimeFindsOnlyWhatChangedAfterIt) {
  // The since time is passed through, and until receives the time to use as the next since.
  auto changedSince = [&](const TIMEDATE* since, TIMEDATE* until) {
    std::vector<NOTEID> found;
    EXPECT_EQ(NSFSearch(
                  _db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, since,
                  [](void* ctx, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                    static_cast<std::vector<NOTEID>*>(ctx)->push_back(match->ID.NoteID);
                    return NOERROR;
                  },
                  &found, until),
              NOERROR);
    return found;
  };
  TIMEDATE mark{};
  // The five documents; the view is not counted. mark is the time the next incremental search
  // starts from.
  EXPECT_EQ(changedSince(nullptr, &mark).size(), 5u);
  EXPECT_TRUE(changedSince(&mark, nullptr).empty());

  const NOTEID added = add({{"Form", "Memo"}});
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(_db, _undated, 0, &note), NOERROR);
  NSFItemSetText(note, "Subject", "Sooner", 6);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  // _quoted changed after mark too, but a deleted note is not handed out as a live document.
  ASSERT_EQ(NSFNoteDelete(_db, _quoted, UPDATE_FORCE), NOERROR);
  EXPECT_EQ(changedSince(&mark, nullptr), (std::vector<NOTEID>{_undated, added}));

  // ALLDAY and ANYDAY in the since time put no lower limit on it, so every live document is found:
  // the four left plus the one added.
  TIMEDATE always{};
  always.Innards[0] = ALLDAY;
  always.Innards[1] = ANYDAY;
  EXPECT_EQ(changedSince(&always, nullptr).size(), 5u);  // no limit: every live document
}

}  // namespace
}  // namespace notes::test
