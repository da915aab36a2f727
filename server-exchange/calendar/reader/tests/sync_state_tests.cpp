// The calendar sync state against a seeded mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "qvexch/calendar_sync_state.h"
#include "qvexch/time_convert.h"
#include "reader_fixture.h"

namespace qvexch::test {
namespace {

using namespace mapi;

// root() reads its results by position, so this order fixes the indices the tests use: r[1] load
// stamp, r[2] creation stamp, r[3] revision, r[4] sequence, r[5] version.
const std::vector<ULONG> kRootColumns = {PR_MESSAGE_CLASS, kRootLoadStamp, kRootCreationStamp,
                                         kRootRevision,    kRootSequence,  kRootVersion};
constexpr const char* kStatePath = "QuorvelHandheldInfo/QuorvelCalSyncState";

// Joins the two 32-bit halves into one signed 64-bit count, so two FILETIMEs compare as one
// number; for example high 1 and low 0 give 4294967296.
std::int64_t ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The seconds pass through a signed 32-bit cast before conversion; the values used here, such as
// 1262304000, fit in that range.
FILETIME fileTime(std::uint32_t t) {
  FILETIME ft;
  timeToFileTime(static_cast<std::int32_t>(t), &ft);
  return ft;
}

class SyncStateTest : public ReaderFixture {
 protected:
  // Opens the state store and then calls UpdateRoot with revision 0 and sequence 1; windowStart
  // becomes the root's load stamp. EXPECT rather than ASSERT lets a failed step be reported while
  // the state object is still returned.
  std::unique_ptr<CalendarSyncState> open(std::uint32_t windowStart = 1262304000) {
    auto state = std::make_unique<CalendarSyncState>("Jane Doe", _store.get(), _calendar.get());
    HRESULT hr = 0;
    EXPECT_TRUE(state->OpenStateDB(false, &hr)) << std::hex << hr;
    std::int32_t revision = 0;
    std::int32_t sequence = 1;
    EXPECT_TRUE(state->UpdateRoot(&revision, &sequence, windowStart, false, &hr)) << std::hex << hr;
    return state;
  }
  // Ends the session and logs on again, as a new load of the program would.
  void restart() {
    // Holders are released from the folder outward, then the session logs off, and only then is
    // MAPI uninitialized, so no holder is released after the subsystem has gone.
    _calendar.reset();
    _rootFolder.reset();
    _store.reset();
    _session->Logoff(0, 0, 0);
    _session.reset();
    MAPIUninitialize();
    logon();
  }
  // Keeps the last row whose first column is the root message class; with no such row the result
  // is empty, which the callers catch with their size check.
  std::vector<SPropValue> root() {
    auto rows = rowsOf(kStatePath, kRootColumns);
    EXPECT_TRUE(rows.has_value());
    std::vector<SPropValue> found;
    for (auto& row : *rows)
      if (row[0].ulPropTag == PR_MESSAGE_CLASS && std::string(row[0].Value.lpszA) == kSyncRootClass)
        found = row;
    return found;
  }
};

TEST_F(SyncStateTest, FirstUseCreatesTheFoldersAndARootWithItsCounters) {
  seed("");
  logon();
  // before and after bracket the moment of creation, and negation swaps the bounds, so the stamp
  // must lie between -after and -before.
  const auto before = static_cast<LONG>(std::time(nullptr));
  auto state = open(1262304000);
  const auto after = static_cast<LONG>(std::time(nullptr));
  const auto r = root();
  ASSERT_EQ(r.size(), kRootColumns.size());
  EXPECT_EQ(ticks(r[1].Value.ft), ticks(fileTime(1262304000))) << "the load stamp is the window start";
  // The creation time, negated.
  EXPECT_LE(r[2].Value.l, -before) << "a negative creation stamp";
  EXPECT_GE(r[2].Value.l, -after) << "a negative creation stamp";
  // The revision and sequence are the 0 and 1 that open() passes to UpdateRoot; 2 is the version
  // marker a new root receives.
  EXPECT_EQ(r[3].Value.l, 0);
  EXPECT_EQ(r[4].Value.l, 1);
  EXPECT_EQ(r[5].Value.l, 2);
}

TEST_F(SyncStateTest, AStoredRootKeepsLargerCountersAndGainsOnlyWhatItLacks) {
  seed("", R"({"path": "QuorvelHandheldInfo/QuorvelCalSyncState", "messages": [
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.SyncRoot", "0x62030003": -5, "0x62060003": 3,
                 "0x62070003": 7, "0x620C0040": "2009-01-01T00:00:00Z"}}]})");
  logon();
  auto state = open();
  const auto r = root();
  ASSERT_EQ(r.size(), kRootColumns.size());
  // open() offers revision 0 and sequence 1, both below the stored 3 and 7, so the stored counters
  // stay unchanged.
  EXPECT_EQ(r[2].Value.l, -5);
  EXPECT_EQ(r[3].Value.l, 3);
  EXPECT_EQ(r[4].Value.l, 7);
  EXPECT_EQ(r[5].Value.l, 2) << "only the missing version marker is added";
}

TEST_F(SyncStateTest, RecordsWithoutARootAreDeletedAndARootIsMade) {
  seed("", R"({"path": "QuorvelHandheldInfo/QuorvelCalSyncState", "messages": [
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.CalSync", "0x62030003": 11, "0x62010102": "0A0B"}},
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.CalSync", "0x62030003": 12, "0x62010102": "0A0C"}}]})");
  logon();
  // Opening finds state records but no root, so it deletes both records and writes a fresh root.
  auto state = open();
  auto rows = rowsOf(kStatePath, {PR_MESSAGE_CLASS});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_STREQ((*rows)[0][0].Value.lpszA, kSyncRootClass);
  // Id 11 came only from a seeded record, so this shows the record was removed, not merely
  // ignored.
  EXPECT_FALSE(state->isRefIdInUse(11));
}

TEST_F(SyncStateTest, SeriesAndOccurrenceRecordsAreFoundByTheirKeys) {
  seed("");
  logon();
  auto state = open();
  const Bytes key = {1, 2, 3};
  const Bytes other = {1, 2, 3, 4};
  HRESULT hr = 0;
  // An occurrence record first, so the series lookup must skip it.
  SyncRecord occurrence;
  occurrence.refId = 200;
  occurrence.sourceKey = key;
  occurrence.entryId = Bytes{9};
  occurrence.originalStart = fileTime(1262304000);
  // The parent is another record's id (100), which makes this record an occurrence of that series.
  occurrence.parentRefId = 100;
  occurrence.sequence = 1;
  ASSERT_TRUE(state->UpdateRecord(&hr, occurrence, true));
  SyncRecord series;
  series.refId = 100;
  series.sourceKey = key;
  series.entryId = Bytes{9};
  series.changeKey = Bytes{7, 7};
  // A series names itself as its own parent.
  series.parentRefId = 100;
  series.revision = 0;
  series.sequence = 4;
  ASSERT_TRUE(state->UpdateRecord(&hr, series, true));

  std::uint32_t id = 0;
  EXPECT_TRUE(state->QueryMasterBySourceKey(&hr, key, &id));
  EXPECT_EQ(id, 100u);
  // other starts with every byte of key, so a prefix match would wrongly succeed here.
  EXPECT_FALSE(state->QueryMasterBySourceKey(&hr, other, &id)) << "keys match as whole byte strings";
  EXPECT_EQ(hr, MAPI_E_NOT_FOUND);

  EXPECT_TRUE(state->QueryBySourceKeyAndTime(&hr, key, fileTime(1262304000), &id));
  EXPECT_EQ(id, 200u);
  // This start lies 86400 seconds after the stored one, so no occurrence record matches it.
  EXPECT_FALSE(state->QueryBySourceKeyAndTime(&hr, key, fileTime(1262390400), &id))
      << "another replaced start is another occurrence";

  StoredRecord stored;
  ASSERT_TRUE(state->QueryByRefId(&hr, 100, &stored));
  EXPECT_EQ(stored.sequence, 4u);
  EXPECT_EQ(stored.changeKey, (Bytes{7, 7}));
  EXPECT_EQ(stored.parentRefId, 100u);

  // An update keeps what it does not name and raises the sequence.
  SyncRecord again;
  again.refId = 100;
  again.sequence = 5;
  again.parentRefId = 100;
  ASSERT_TRUE(state->UpdateRecord(&hr, again, true));
  ASSERT_TRUE(state->QueryByRefId(&hr, 100, &stored));
  EXPECT_EQ(stored.sequence, 5u);
  // again named no sourceKey, so the key kept is the one from the first write; an existing id
  // needs no key, unlike a new record.
  EXPECT_EQ(stored.sourceKey, key);
  // The occurrence written first is untouched by the series update, and 300 was never written.
  EXPECT_TRUE(state->isRefIdInUse(200));
  EXPECT_FALSE(state->isRefIdInUse(300));
}

TEST_F(SyncStateTest, UpdateRecordRefusesIdZeroAndANewRecordWithoutSourceKey) {
  seed("");
  logon();
  auto state = open();
  HRESULT hr = 0;
  // Only a sourceKey is set, so refId keeps the default that the test name treats as zero.
  SyncRecord zero;
  zero.sourceKey = Bytes{1};
  EXPECT_FALSE(state->UpdateRecord(&hr, zero, true));
  SyncRecord keyless;
  keyless.refId = 5;
  EXPECT_FALSE(state->UpdateRecord(&hr, keyless, true));
  // Both refusals must leave nothing behind, so the folder still holds the root alone.
  auto rows = rowsOf(kStatePath, {PR_MESSAGE_CLASS});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 1u) << "only the root";
}

TEST_F(SyncStateTest, ARecordKeepsItsValuesAcrossARestart) {
  seed("");
  logon();
  HRESULT hr = 0;
  {
    auto state = open();
    SyncRecord series;
    series.refId = 300;
    series.sourceKey = Bytes{5, 6};
    series.entryId = Bytes{8};
    series.changeKey = Bytes{1};
    series.parentRefId = 300;
    series.revision = 4;
    series.sequence = 9;
    series.flagA = true;
    ASSERT_TRUE(state->UpdateRecord(&hr, series, true)) << std::hex << hr;
    EXPECT_TRUE(state->CloseStateDB());
  }
  restart();
  auto state = open();
  StoredRecord stored;
  ASSERT_TRUE(state->QueryByRefId(&hr, 300, &stored)) << std::hex << hr;
  EXPECT_EQ(stored.revision, 4u);
  EXPECT_EQ(stored.sequence, 9u);
  EXPECT_EQ(stored.sourceKey, (Bytes{5, 6}));
  EXPECT_EQ(stored.entryId, (Bytes{8}));
  EXPECT_EQ(stored.parentRefId, 300u);
  EXPECT_TRUE(stored.flagA);
  std::uint32_t id = 0;
  // The source-key lookup must also work from what was persisted, not only from the in-memory
  // state.
  EXPECT_TRUE(state->QueryMasterBySourceKey(&hr, Bytes{5, 6}, &id));
  EXPECT_EQ(id, 300u);
}

// The two flags are a series' own: asked for on an occurrence (whose parent
// is another record) they are stored false.
TEST_F(SyncStateTest, TheFlagsAreKeptOnlyOnASeries) {
  seed("");
  logon();
  auto state = open();
  struct Case {
    const char* name;
    std::uint32_t refId;
    std::uint32_t parentRefId;
    bool stored;
  };
  // The series is its own parent; the occurrence points at the series.
  const Case cases[] = {{"series", 400, 400, true}, {"occurrence", 401, 400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = 0;
    SyncRecord record;
    record.refId = c.refId;
    record.sourceKey = Bytes{4};
    record.parentRefId = c.parentRefId;
    // Both cases share source key {4}, so each gets a different original start, offset by its
    // refId in seconds.
    record.originalStart = fileTime(1262304000 + c.refId);
    record.flagA = true;
    record.flagB = true;
    ASSERT_TRUE(state->UpdateRecord(&hr, record, true));
    StoredRecord stored;
    ASSERT_TRUE(state->QueryByRefId(&hr, c.refId, &stored));
    EXPECT_EQ(stored.flagA, c.stored);
    EXPECT_EQ(stored.flagB, c.stored);
  }
}

TEST_F(SyncStateTest, OneRecordPerReferenceId) {
  seed("", R"({"path": "QuorvelHandheldInfo/QuorvelCalSyncState", "messages": [
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.SyncRoot", "0x62030003": -5, "0x62060003": 0,
                 "0x62070003": 1, "0x620B0003": 2, "0x620C0040": "2009-01-01T00:00:00Z"}},
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.CalSync", "0x62030003": 21, "0x62010102": "0A0B"}},
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.CalSync", "0x62030003": 21, "0x62010102": "0A0C"}}]})");
  logon();
  auto state = open();
  HRESULT hr = 0;
  StoredRecord stored;
  // With two seeded records claiming id 21, the lookup fails instead of picking either of them.
  EXPECT_FALSE(state->QueryByRefId(&hr, 21, &stored)) << "two records claim one id";

  // Writing an id that has a record changes that record, never adds one.
  SyncRecord first;
  first.refId = 22;
  first.sourceKey = Bytes{1};
  first.parentRefId = 22;
  first.sequence = 1;
  ASSERT_TRUE(state->UpdateRecord(&hr, first, true));
  // A copy keeps refId 22, so the second write targets the same id with a new key and sequence.
  SyncRecord second = first;
  second.sourceKey = Bytes{2};
  second.sequence = 2;
  ASSERT_TRUE(state->UpdateRecord(&hr, second, true));
  auto rows = rowsOf(kStatePath, {kSyncRefId});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(std::count_if(rows->begin(), rows->end(),
                          [](const std::vector<SPropValue>& row) {
                            // The tag check keeps a row lacking the id property, such as the root,
                            // from being read as 22.
                            return row[0].ulPropTag == kSyncRefId && row[0].Value.l == 22;
                          }),
            1);
  ASSERT_TRUE(state->QueryByRefId(&hr, 22, &stored));
  EXPECT_EQ(stored.sourceKey, (Bytes{2}));
  EXPECT_EQ(stored.sequence, 2u);
}

}  // namespace
}  // namespace qvexch::test
