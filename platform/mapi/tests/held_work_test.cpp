// A store's reads and saves held together (HrHoldStoreReads,
// HrHoldStoreSaves): what the holding store and a second logon (its own
// connection to the file, as another program would have) see before and
// after the release.
#include <string>
#include <vector>

#include "mapi_fixture.h"
#include "notes/testing/test_file_layer.h"

namespace mapi::test {
namespace {

class HeldWork : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("State"));
    // The same folder through a second logon.
    _otherSession.p = logon();
    _otherStore.p = openStore(_otherSession.get());
    ASSERT_NE(_otherStore.get(), nullptr);
    Buffer<SPropValue> id;
    ASSERT_EQ(HrGetOneProp(_folder.get(), PR_ENTRYID, id.out()), S_OK);
    ULONG type = 0;
    ASSERT_EQ(_otherStore->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                                     &type, _otherFolder.unknown()),
              S_OK);
  }

  // The reference ids of the folder's messages as a new table shows them.
  static std::vector<LONG> refsIn(IMAPIFolder* folder) {
    std::vector<LONG> refs;
    Ref<IMAPITable> table;
    EXPECT_EQ(folder->GetContentsTable(0, table.out()), S_OK);
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = kRefId;
    Rows rows;
    EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    for (ULONG i = 0; rows.p && i < rows->cRows; ++i) refs.push_back(rows->aRow[i].lpProps[0].Value.l);
    return refs;
  }

  // The test's folder through a logon of its own: a connection opened now,
  // on whatever file layer is in place.
  struct Logon {
    Ref<IMAPISession> session;
    Ref<IMsgStore> store;
    Ref<IMAPIFolder> folder;
  };
  void logOnAgain(Logon* out) {
    out->session.p = logon();
    out->store.p = openStore(out->session.get());
    ASSERT_NE(out->store.get(), nullptr);
    Buffer<SPropValue> id;
    ASSERT_EQ(HrGetOneProp(_folder.get(), PR_ENTRYID, id.out()), S_OK);
    ULONG type = 0;
    ASSERT_EQ(out->store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                                    &type, out->folder.unknown()),
              S_OK);
  }

  // Eight messages with large bodies (reference ids 100 to 107), stored
  // through the second logon.
  void storeUnreadBodies() {
    const std::string body(20000, 'x');
    for (LONG i = 0; i < 8; ++i) {
      Ref<IMessage> message;
      ASSERT_EQ(_otherFolder->CreateMessage(nullptr, 0, message.out()), S_OK);
      SPropValue values[2] = {longProp(kRefId, 100 + i), textProp(PR_BODY_A, body.c_str())};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
  }

  Ref<IMAPISession> _otherSession;
  Ref<IMsgStore> _otherStore;
  Ref<IMAPIFolder> _otherFolder;
};

using Refs = std::vector<LONG>;

TEST_F(HeldWork, HeldReadsSeeOtherWritersOnlyAfterTheirReleaseOrAnOwnSave) {
  ASSERT_EQ(saveNewMessage(_folder.get(), 1), S_OK);
  ASSERT_EQ(HrHoldStoreReads(_store.get()), S_OK);
  ASSERT_EQ(HrHoldStoreReads(_store.get()), S_OK);  // nested
  EXPECT_EQ(refsIn(_folder.get()), Refs({1}));

  ASSERT_EQ(saveNewMessage(_otherFolder.get(), 2), S_OK);
  EXPECT_EQ(refsIn(_folder.get()), Refs({1}));
  // A save of its own ends the state held: the reads after have both.
  ASSERT_EQ(saveNewMessage(_folder.get(), 3), S_OK);
  EXPECT_EQ(refsIn(_folder.get()), Refs({1, 2, 3}));

  ASSERT_EQ(saveNewMessage(_otherFolder.get(), 4), S_OK);
  ASSERT_EQ(HrReleaseStoreReads(_store.get()), S_OK);
  EXPECT_EQ(refsIn(_folder.get()), Refs({1, 2, 3}));  // one hold left
  ASSERT_EQ(HrReleaseStoreReads(_store.get()), S_OK);
  EXPECT_EQ(refsIn(_folder.get()), Refs({1, 2, 3, 4}));
}

TEST_F(HeldWork, HeldSavesReachOthersTogetherAndEachStaysWhole) {
  ASSERT_EQ(HrHoldStoreReads(_store.get()), S_OK);
  ASSERT_EQ(HrHoldStoreSaves(_store.get()), S_OK);
  ASSERT_EQ(saveNewMessage(_folder.get(), 1), S_OK);

  // A save that fails inside the hold takes nothing of the others with it.
  Buffer<SPropValue> id;
  {
    Ref<IMAPITable> table;
    ASSERT_EQ(_folder->GetContentsTable(0, table.out()), S_OK);
    Rows rows;
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    ASSERT_EQ(ScDupPropset(1, rows->aRow[0].lpProps, nullptr, id.out()), S_OK);
  }
  Ref<IMessage> first;
  Ref<IMessage> second;
  ULONG type = 0;
  ASSERT_EQ(
      _folder->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_MODIFY, &type, first.unknown()),
      S_OK);
  ASSERT_EQ(
      _folder->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_MODIFY, &type, second.unknown()),
      S_OK);
  SPropValue ten = longProp(kRefId, 10);
  SPropValue eleven = longProp(kRefId, 11);
  ASSERT_EQ(first->SetProps(1, &ten, nullptr), S_OK);
  ASSERT_EQ(first->SaveChanges(0), S_OK);
  ASSERT_EQ(second->SetProps(1, &eleven, nullptr), S_OK);
  EXPECT_EQ(second->SaveChanges(0), MAPI_E_OBJECT_CHANGED);
  ASSERT_EQ(saveNewMessage(_folder.get(), 2), S_OK);

  // The holder sees its saves at once; the other logon only at the release.
  EXPECT_EQ(refsIn(_folder.get()), Refs({10, 2}));
  EXPECT_EQ(refsIn(_otherFolder.get()), Refs());
  ASSERT_EQ(HrReleaseStoreSaves(_store.get()), S_OK);
  ASSERT_EQ(HrReleaseStoreReads(_store.get()), S_OK);
  EXPECT_EQ(refsIn(_otherFolder.get()), Refs({10, 2}));
  EXPECT_EQ(refsIn(_folder.get()), Refs({10, 2}));
}

TEST_F(HeldWork, ManyHeldSavesAreWrittenWithoutWaitingForTheRelease) {
  ASSERT_EQ(HrHoldStoreSaves(_store.get()), S_OK);
  for (LONG i = 0; i < 256; ++i) ASSERT_EQ(saveNewMessage(_folder.get(), i), S_OK);
  ASSERT_EQ(saveNewMessage(_folder.get(), 256), S_OK);
  // The first 256 are written; the last waits for the release.
  EXPECT_EQ(refsIn(_otherFolder.get()).size(), 256u);
  ASSERT_EQ(HrReleaseStoreSaves(_store.get()), S_OK);
  EXPECT_EQ(refsIn(_otherFolder.get()).size(), 257u);
}

TEST_F(HeldWork, AStoreReleasedWithSavesHeldWritesThem) {
  ASSERT_EQ(HrHoldStoreSaves(_store.get()), S_OK);
  ASSERT_EQ(saveNewMessage(_folder.get(), 1), S_OK);
  // The last references to the store go.
  _folder.p->Release();
  _folder.p = nullptr;
  _store.p->Release();
  _store.p = nullptr;
  EXPECT_EQ(refsIn(_otherFolder.get()), Refs({1}));
}

// SQLite rolls the whole held transaction back when a write meets a full
// disk: the saves before it are gone, so the rest of the hold is refused
// (not stored on its own once the disk has room again) and the release
// fails; a new hold after it saves again.
TEST_F(HeldWork, SavesLostToAFullDiskFailTheRestOfTheHoldAndItsRelease) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingWrites);
  {
    // A connection of its own, opened on the failing disk.
    Ref<IMAPISession> session(logon());
    Ref<IMsgStore> store(openStore(session.get()));
    ASSERT_NE(store.get(), nullptr);
    Buffer<SPropValue> id;
    ASSERT_EQ(HrGetOneProp(_folder.get(), PR_ENTRYID, id.out()), S_OK);
    Ref<IMAPIFolder> folder;
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                               folder.unknown()),
              S_OK);
    ASSERT_EQ(HrHoldStoreSaves(store.get()), S_OK);
    ASSERT_EQ(saveNewMessage(folder.get(), 1), S_OK);
    // A table kept over the folder reads the held save (and indexes it).
    Ref<IMAPITable> kept;
    ASSERT_EQ(folder->GetContentsTable(0, kept.out()), S_OK);
    SPropValue one = longProp(kRefId, 1);
    SRestriction isOne;
    isOne.rt = RES_PROPERTY;
    isOne.res.resProperty = {RELOP_EQ, kRefId, &one};
    ASSERT_EQ(kept->FindRow(&isOne, BOOKMARK_BEGINNING, 0), S_OK);
    Layer::writeBudget(64LL * 1024);
    // More than the page cache holds, so that SQLite writes before the commit.
    const std::string body(20000, 'x');
    HRESULT failed = S_OK;
    for (LONG i = 0; i < 400 && failed == S_OK; ++i) {
      Ref<IMessage> message;
      ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
      SPropValue values[2] = {longProp(kRefId, 100 + i), textProp(PR_BODY_A, body.c_str())};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      failed = message->SaveChanges(0);
    }
    ASSERT_NE(failed, S_OK) << "the disk never filled";
    EXPECT_EQ(failed, MAPI_E_NOT_ENOUGH_DISK);
    Layer::writeBudget(-1);
    EXPECT_EQ(saveNewMessage(folder.get(), 2), MAPI_E_NOT_ENOUGH_DISK);
    EXPECT_EQ(HrReleaseStoreSaves(store.get()), MAPI_E_NOT_ENOUGH_DISK);
    EXPECT_EQ(refsIn(_otherFolder.get()), Refs());  // nothing of the hold
    // The kept rows read inside the lost transaction are gone too.
    ULONG count = 9;
    EXPECT_EQ(kept->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kept->FindRow(&isOne, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
    EXPECT_EQ(refsIn(folder.get()), Refs());

    ASSERT_EQ(HrHoldStoreSaves(store.get()), S_OK);
    EXPECT_EQ(saveNewMessage(folder.get(), 3), S_OK);
    EXPECT_EQ(HrReleaseStoreSaves(store.get()), S_OK);
  }
  EXPECT_EQ(refsIn(_otherFolder.get()), Refs({3}));
}

// A disk that fills at a point of a hold chosen by what meets it: a save
// whose pages SQLite writes out early (the hold's first such save, a later
// one at its first page and partway), a new named property's page written
// out early, the commit (at its first page and partway). Whatever met it,
// the failure is a full disk, never damage; the hold is lost whole, not
// stored in part, and a hold with room enough saves.
TEST_F(HeldWork, ADiskThatFillsAnywhereInAHoldLosesItWholeAsAFullDisk) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingWrites);
  enum class Step { Save, Name, Commit };
  // The disk fills just before step `index` of its kind (a save, the new
  // name after it, the commit), with `room` bytes left.
  struct Fill {
    const char* what;
    Step step;
    LONG index;
    long long room;
  };
  // More of these than SQLite's page cache holds: it writes pages out
  // before the commit.
  constexpr LONG kSaves = 32;
  const std::string body(60000, 'x');
  // Far more than a hold writes: counts what each step writes.
  constexpr long long kUnlimited = 1LL << 50;
  LONG lid = 0x5000;
  std::vector<long long> savesWrote(kSaves);
  std::vector<long long> namesWrote(kSaves);

  // One hold through a logon of its own: each save followed by a new name,
  // then the release. Says which step met the full disk (none: the commit
  // at index 0 with `failed` S_OK) and how the release ended.
  struct Met {
    Step step = Step::Commit;
    LONG index = 0;
    HRESULT failed = S_OK;
    HRESULT released = S_OK;
  };
  auto runHold = [&](const Fill* fill, Met* met) {
    Logon own;
    ASSERT_NO_FATAL_FAILURE(logOnAgain(&own));
    ASSERT_EQ(HrHoldStoreSaves(own.store.get()), S_OK);
    Layer::writeBudget(kUnlimited);
    const auto reached = [&](Step step, LONG index) {
      if (fill != nullptr && fill->step == step && fill->index == index) Layer::writeBudget(fill->room);
    };
    const auto wrote = [](long long before) { return before - Layer::budgetLeft(); };
    for (LONG i = 0; i < kSaves; ++i) {
      Ref<IMessage> message;
      ASSERT_EQ(own.folder->CreateMessage(nullptr, 0, message.out()), S_OK);
      SPropValue values[2] = {longProp(kRefId, i), textProp(PR_BODY_A, body.c_str())};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      reached(Step::Save, i);
      long long before = Layer::budgetLeft();
      *met = {Step::Save, i, message->SaveChanges(0)};
      savesWrote[i] = wrote(before);
      if (met->failed != S_OK) break;
      MAPINAMEID name;
      name.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
      name.ulKind = MNID_ID;
      name.Kind.lID = ++lid;
      MAPINAMEID* names[1] = {&name};
      Buffer<SPropTagArray> tags;
      reached(Step::Name, i);
      before = Layer::budgetLeft();
      *met = {Step::Name, i, own.store->GetIDsFromNames(1, names, MAPI_CREATE, tags.out())};
      namesWrote[i] = wrote(before);
      if (met->failed != S_OK) break;
    }
    if (met->failed == S_OK) {
      *met = {Step::Commit, 0};
      reached(Step::Commit, 0);
    }
    met->released = HrReleaseStoreSaves(own.store.get());
    Layer::writeBudget(-1);
  };

  // The first hold fills the disk at the commit and shows what each step
  // writes, which places the fills after it.
  std::vector<Fill> fills = {{"the commit's first page", Step::Commit, 0, 0}};
  for (std::size_t n = 0; n < fills.size(); ++n) {
    const Fill fill = fills[n];  // a copy: the first hold adds to the list
    SCOPED_TRACE(fill.what);
    Met met;
    ASSERT_NO_FATAL_FAILURE(runHold(&fill, &met));
    EXPECT_TRUE(met.step == fill.step && met.index == fill.index)
        << "met at step " << static_cast<int>(met.step) << " number " << met.index;
    EXPECT_EQ(met.failed, fill.step == Step::Commit ? S_OK : MAPI_E_NOT_ENOUGH_DISK)
        << std::hex << met.failed;
    EXPECT_EQ(met.released, MAPI_E_NOT_ENOUGH_DISK) << std::hex << met.released;
    EXPECT_EQ(refsIn(_otherFolder.get()), Refs());  // no save of the hold
    // Nor any name it made.
    MAPINAMEID last;
    last.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
    last.ulKind = MNID_ID;
    last.Kind.lID = lid;
    MAPINAMEID* names[1] = {&last};
    Buffer<SPropTagArray> tags;
    EXPECT_EQ(_otherStore->GetIDsFromNames(1, names, 0, tags.out()), MAPI_W_ERRORS_RETURNED);
    if (n > 0) continue;
    const auto writing = [](const std::vector<long long>& wrote, bool first) {
      LONG found = -1;
      for (LONG i = 0; i < kSaves && (found < 0 || !first); ++i)
        if (wrote[i] > 0) found = i;
      return found;
    };
    const LONG firstSave = writing(savesWrote, true);
    const LONG lastSave = writing(savesWrote, false);
    const LONG lastName = writing(namesWrote, false);
    ASSERT_GE(firstSave, 0) << "no save wrote a page before the commit";
    ASSERT_GT(lastSave, firstSave) << "one save only wrote pages before the commit";
    ASSERT_GE(lastName, 0) << "no new name wrote a page before the commit";
    const long long saveWrote = savesWrote[lastSave];
    fills.push_back({"the first save that writes pages out early", Step::Save, firstSave, 0});
    fills.push_back({"a later save's first page", Step::Save, lastSave, 0});
    fills.push_back({"partway through a later save", Step::Save, lastSave, saveWrote / 2});
    fills.push_back({"a new name's page", Step::Name, lastName, 0});
    // The commit writes all the hold's pages the cache still holds: more than one save's.
    fills.push_back({"partway through the commit", Step::Commit, 0, saveWrote / 2});
  }

  Met met;
  ASSERT_NO_FATAL_FAILURE(runHold(nullptr, &met));
  EXPECT_EQ(met.failed, S_OK) << std::hex << met.failed;
  EXPECT_EQ(met.released, S_OK) << std::hex << met.released;
  EXPECT_EQ(refsIn(_otherFolder.get()).size(), static_cast<std::size_t>(kSaves));
}

// A new name made inside a hold on a full disk once SQLite's page cache is
// full of the hold's saves, so that a page it needs must be written out
// first: whether the name's look-up meets the disk (before its own write
// begins) or its insert does, the name's failure and the release say full
// disk, and nothing of the hold is stored.
TEST_F(HeldWork, ANewNameThatMeetsAFullDiskInAHoldLosesTheHoldAsAFullDisk) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingWrites);
  const std::string body(60000, 'x');
  LONG lid = 0x6000;
  for (const bool namesAmongTheSaves : {false, true}) {
    SCOPED_TRACE(namesAmongTheSaves ? "the insert meets the disk" : "the look-up meets the disk");
    Logon own;
    ASSERT_NO_FATAL_FAILURE(logOnAgain(&own));
    const LONG first = lid;
    auto makeName = [&own, &lid] {
      MAPINAMEID name;
      name.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
      name.ulKind = MNID_ID;
      name.Kind.lID = lid++;
      MAPINAMEID* names[1] = {&name};
      Buffer<SPropTagArray> tags;
      return own.store->GetIDsFromNames(1, names, MAPI_CREATE, tags.out());
    };
    ASSERT_EQ(HrHoldStoreSaves(own.store.get()), S_OK);
    // More than the page cache holds: from here on a page is written out
    // before another is read or made.
    for (LONG i = 0; i < 50; ++i) {
      Ref<IMessage> message;
      ASSERT_EQ(own.folder->CreateMessage(nullptr, 0, message.out()), S_OK);
      SPropValue values[2] = {longProp(kRefId, i), textProp(PR_BODY_A, body.c_str())};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
      // Keeps the names' pages among the most recently used.
      if (namesAmongTheSaves) {
        ASSERT_EQ(makeName(), S_OK);
      }
    }
    Layer::writeBudget(0);
    HRESULT failed = S_OK;
    for (int tries = 0; tries < 5000 && failed == S_OK; ++tries) failed = makeName();
    EXPECT_EQ(failed, MAPI_E_NOT_ENOUGH_DISK);
    EXPECT_EQ(HrReleaseStoreSaves(own.store.get()), MAPI_E_NOT_ENOUGH_DISK);
    Layer::writeBudget(-1);
    EXPECT_EQ(refsIn(_otherFolder.get()), Refs());
    MAPINAMEID name;
    name.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
    name.ulKind = MNID_ID;
    name.Kind.lID = first;
    MAPINAMEID* names[1] = {&name};
    Buffer<SPropTagArray> tags;
    EXPECT_EQ(_otherStore->GetIDsFromNames(1, names, 0, tags.out()), MAPI_W_ERRORS_RETURNED);
  }
}

// The commit at the release fails (the disk has filled meanwhile): the held
// saves are lost together, the release says why, and the folder's kept rows
// no longer show them.
TEST_F(HeldWork, HeldSavesWhoseCommitFailsAreLostTogether) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingWrites);
  {
    Logon own;
    ASSERT_NO_FATAL_FAILURE(logOnAgain(&own));
    ASSERT_EQ(HrHoldStoreSaves(own.store.get()), S_OK);
    ASSERT_EQ(saveNewMessage(own.folder.get(), 1), S_OK);
    ASSERT_EQ(saveNewMessage(own.folder.get(), 2), S_OK);
    Ref<IMAPITable> kept;
    ASSERT_EQ(own.folder->GetContentsTable(0, kept.out()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(kept->GetRowCount(0, &count), S_OK);
    ASSERT_EQ(count, 2u);
    Layer::writeBudget(0);
    EXPECT_EQ(HrReleaseStoreSaves(own.store.get()), MAPI_E_NOT_ENOUGH_DISK);
    Layer::writeBudget(-1);
    EXPECT_EQ(kept->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(refsIn(own.folder.get()), Refs());
    EXPECT_EQ(saveNewMessage(own.folder.get(), 3), S_OK);  // stored on its own again
  }
  EXPECT_EQ(refsIn(_otherFolder.get()), Refs({3}));
}

// A read that meets a failing disk makes SQLite roll the held saves'
// transaction back itself, between two saves: the next save of the hold is
// refused rather than stored on its own, and the release fails.
TEST_F(HeldWork, HeldSavesRolledBackByAFailedReadFailTheRestOfTheHold) {
  // Bodies the logon below has never read, so that reading them reaches the disk.
  ASSERT_NO_FATAL_FAILURE(storeUnreadBodies());
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingReads);
  {
    Logon own;
    ASSERT_NO_FATAL_FAILURE(logOnAgain(&own));
    ASSERT_EQ(HrHoldStoreSaves(own.store.get()), S_OK);
    ASSERT_EQ(saveNewMessage(own.folder.get(), 1), S_OK);
    Layer::failReads(true);
    Ref<IMAPITable> table;
    Rows rows;
    HRESULT read = own.folder->GetContentsTable(0, table.out());
    if (read == S_OK) read = HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, rows.out());
    Layer::failReads(false);
    ASSERT_EQ(read, MAPI_E_DISK_ERROR);
    EXPECT_EQ(saveNewMessage(own.folder.get(), 2), MAPI_E_DISK_ERROR);
    EXPECT_EQ(HrReleaseStoreSaves(own.store.get()), MAPI_E_DISK_ERROR);
  }
  EXPECT_EQ(refsIn(_otherFolder.get()).size(), 8u);  // neither 1 nor 2
}

// A read between held saves that meets a full disk: SQLite's page cache is
// full of the hold's saves, so that a page the read needs must be written
// out first, and SQLite rolls the hold's transaction back itself. The
// release, whose commit could only fail as a statement that no longer runs,
// says full disk (the read's reason) also after reads that worked since,
// and nothing of the hold is stored.
TEST_F(HeldWork, HeldSavesLostToAFullDiskAtAReadAreReleasedAsAFullDisk) {
  // Bodies the logon below has never read, so that reading them reaches the disk.
  ASSERT_NO_FATAL_FAILURE(storeUnreadBodies());
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingWrites);
  {
    Logon own;
    ASSERT_NO_FATAL_FAILURE(logOnAgain(&own));
    ASSERT_EQ(HrHoldStoreSaves(own.store.get()), S_OK);
    // More than the page cache holds: from here on a page is written out
    // before another is read.
    const std::string held(60000, 'y');
    for (LONG i = 0; i < 50; ++i) {
      Ref<IMessage> message;
      ASSERT_EQ(own.folder->CreateMessage(nullptr, 0, message.out()), S_OK);
      SPropValue values[2] = {longProp(kRefId, i), textProp(PR_BODY_A, held.c_str())};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    Layer::writeBudget(0);
    Ref<IMAPITable> table;
    Rows rows;
    HRESULT read = own.folder->GetContentsTable(0, table.out());
    if (read == S_OK) read = HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, rows.out());
    EXPECT_EQ(read, MAPI_E_NOT_ENOUGH_DISK);
    Layer::writeBudget(-1);
    // Reads that work again before the release: the folder as stored.
    EXPECT_EQ(refsIn(own.folder.get()).size(), 8u);
    EXPECT_EQ(HrReleaseStoreSaves(own.store.get()), MAPI_E_NOT_ENOUGH_DISK);
  }
  EXPECT_EQ(refsIn(_otherFolder.get()).size(), 8u);  // nothing of the hold
}

TEST_F(HeldWork, OnlyOurOwnStoresAreHeld) {
  for (auto* call : {&HrHoldStoreReads, &HrReleaseStoreReads, &HrHoldStoreSaves, &HrReleaseStoreSaves}) {
    EXPECT_EQ((*call)(nullptr), MAPI_E_INVALID_PARAMETER);
  }
  // A release without a hold is no failure.
  EXPECT_EQ(HrReleaseStoreReads(_store.get()), S_OK);
  EXPECT_EQ(HrReleaseStoreSaves(_store.get()), S_OK);
}

}  // namespace
}  // namespace mapi::test
