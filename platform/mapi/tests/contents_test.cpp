// Contents tables over the rows their mailbox keeps: a table sees the
// folder's messages come, change and go, whichever session wrote them;
// restrictions answered from an index find what trying every row finds;
// a file that cannot be read is an error, never fewer rows.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "mapi_fixture.h"

namespace mapi::test {
namespace {

// A boolean property that add sets on every message, true or false, so that each row has a value a
// flag restriction can test.
constexpr ULONG kFlag = PROP_TAG(PT_BOOLEAN, 0x6208);

// Each test works in the "State" folder opened by FolderFixture, with a sibling folder "Other"
// under the root, which lets a test show that messages of another folder never join this table.
class Contents : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("State"));
    Ref<IMAPIFolder> top(root(_store.get()));
    ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, "Other", nullptr, nullptr, 0, _other.out()), S_OK);
  }

  // Saves a message carrying a class, a reference id and the flag; the key is set only when given,
  // so a message made with an empty key has no kKey property at all.
  static void add(IMAPIFolder* folder, const char* cls, LONG ref, std::vector<BYTE> key, bool flag) {
    Ref<IMessage> message;
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    std::vector<SPropValue> props = {textProp(PR_MESSAGE_CLASS_A, cls), longProp(kRefId, ref),
                                     boolProp(kFlag, flag)};
    if (!key.empty()) props.push_back(binProp(kKey, key.data(), static_cast<ULONG>(key.size())));
    ASSERT_EQ(message->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }

  // The column order matters to the helpers below: lpProps[0] is read as the reference id and
  // lpProps[1] as the entry id. The caller takes over the returned table.
  IMAPITable* table(IMAPIFolder* folder) {
    IMAPITable* t = nullptr;
    EXPECT_EQ(folder->GetContentsTable(0, &t), S_OK);
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = kRefId;
    columns.aulPropTag[1] = PR_ENTRYID;
    EXPECT_EQ(t->SetColumns(columns.get(), 0), S_OK);
    return t;
  }

  // The reference ids of the rows from the cursor on.
  static std::vector<LONG> refsOf(IMAPITable* t) {
    std::vector<LONG> refs;
    // Reads in batches of ten until a batch comes back empty or with no row set, so every row from
    // the cursor to the end is read, whatever the count.
    for (;;) {
      Rows rows;
      EXPECT_EQ(t->QueryRows(10, 0, rows.out()), S_OK);
      if (!rows.p || rows->cRows == 0) return refs;
      for (ULONG i = 0; i < rows->cRows; ++i) refs.push_back(rows->aRow[i].lpProps[0].Value.l);
    }
  }

  // The reference id at the cursor (not moving it), -1 when none.
  static LONG current(IMAPITable* t) {
    Rows rows;
    EXPECT_EQ(t->QueryRows(1, TBL_NOADVANCE, rows.out()), S_OK);
    return rows.p && rows->cRows == 1 ? rows->aRow[0].lpProps[0].Value.l : -1;
  }

  // Every row FindRow stops at, from the beginning forward or from the end backward.
  static std::vector<LONG> found(IMAPITable* t, const SRestriction& r, bool backward) {
    std::vector<LONG> refs;
    // Only the first search starts at an end of the table; each later one continues from where the
    // cursor was left.
    BOOKMARK origin = backward ? BOOKMARK_END : BOOKMARK_BEGINNING;
    while (t->FindRow(&r, origin, backward ? DIR_BACKWARD : 0) == S_OK) {
      refs.push_back(current(t));
      if (!backward) {
        EXPECT_EQ(t->SeekRow(BOOKMARK_CURRENT, 1, nullptr), S_OK);
      }
      origin = BOOKMARK_CURRENT;
    }
    return refs;
  }

  static ULONG rowCount(IMAPITable* t) {
    ULONG count = 0;
    EXPECT_EQ(t->GetRowCount(0, &count), S_OK);
    return count;
  }

  Ref<IMAPIFolder> _other;
};

// The restriction keeps a pointer to `value`, so the caller must keep that value alive for as long
// as the restriction is used.
SRestriction byRef(SPropValue* value) {
  SRestriction r;
  r.rt = RES_PROPERTY;
  r.res.resProperty = {RELOP_EQ, kRefId, value};
  return r;
}

// The same steps run twice, once writing through this session's folder and once through a second
// logon. A table opened before the writes must see each added, changed and deleted message without
// being reopened.
TEST_F(Contents, AHeldTableSeesWritesOfThisAndOfAnotherSession) {
  for (const bool otherSession : {false, true}) {
    SCOPED_TRACE(otherSession ? "another session" : "this session");
    // Emptying first makes the second pass begin from the same single message as the first.
    ASSERT_EQ(_folder->EmptyFolder(0, nullptr, 0), S_OK);
    add(_folder.get(), "KVN.Quorvel.CalSync", 1, {}, false);
    Ref<IMAPITable> held(table(_folder.get()));
    ASSERT_EQ(rowCount(held.get()), 1u);

    // The writer: this store, or a store of a second logon (its own connection to the file).
    Ref<IMAPISession> session;
    Ref<IMsgStore> store;
    Ref<IMAPIFolder> writer;
    // The writer is the held folder itself, or the same folder opened by entry id in the second
    // store.
    IMAPIFolder* folder = _folder.get();
    if (otherSession) {
      session.p = logon();
      store.p = openStore(session.get());
      Buffer<SPropValue> id;
      ASSERT_EQ(HrGetOneProp(_folder.get(), PR_ENTRYID, id.out()), S_OK);
      ULONG type = 0;
      ASSERT_EQ(store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                                 &type, writer.unknown()),
                S_OK);
      folder = writer.get();
    }

    // Added.
    add(folder, "KVN.Quorvel.CalSync", 2, {}, false);
    SPropValue two = longProp(kRefId, 2);
    SRestriction isTwo = byRef(&two);
    ASSERT_EQ(held->FindRow(&isTwo, BOOKMARK_BEGINNING, 0), S_OK);
    EXPECT_EQ(current(held.get()), 2);
    EXPECT_EQ(rowCount(held.get()), 2u);

    // Changed: found by its new value only (the index follows the row).
    Rows rows;
    // FindRow left the cursor on the row with reference id 2, so this reads that row. Its entry id
    // stays inside `rows`, which must live until the DeleteMessages below.
    ASSERT_EQ(held->QueryRows(1, 0, rows.out()), S_OK);
    const SBinary& id = rows->aRow[0].lpProps[1].Value.bin;
    Ref<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(folder->OpenEntry(id.cb, id.lpb, nullptr, MAPI_MODIFY, &type, message.unknown()), S_OK);
    SPropValue three = longProp(kRefId, 3);
    ASSERT_EQ(message->SetProps(1, &three, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    SRestriction isThree = byRef(&three);
    // The old value must no longer match, or the index would still hold the row under 2.
    EXPECT_EQ(held->FindRow(&isTwo, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
    ASSERT_EQ(held->FindRow(&isThree, BOOKMARK_BEGINNING, 0), S_OK);
    EXPECT_EQ(current(held.get()), 3);

    // A message of another folder is not this table's.
    add(_other.get(), "KVN.Quorvel.CalSync", 3, {}, false);
    EXPECT_EQ(rowCount(held.get()), 2u);

    // Deleted.
    ENTRYLIST list{1, const_cast<SBinary*>(&id)};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    ASSERT_EQ(folder->DeleteMessages(&list, 0, nullptr, 0), S_OK);
    EXPECT_EQ(held->FindRow(&isThree, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
    // The failed FindRow may have left the cursor anywhere, so the table is rewound before every
    // row is read.
    ASSERT_EQ(held->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(refsOf(held.get()), std::vector<LONG>{1});

    // A table made after the writes shows the same.
    Ref<IMAPITable> fresh(table(_folder.get()));
    EXPECT_EQ(refsOf(fresh.get()), std::vector<LONG>{1});
  }
}

// Every restriction is answered both by the table directly and by a table given the same
// restriction wrapped in a one-part OR. Both must stop at the same rows, forward and backward, and
// must return the same rows when used as a restriction, whether or not the table is sorted.
TEST_F(Contents, IndexedSearchesFindWhatTryingEveryRowFinds) {
  // Classes in three spellings, keys shared by pairs, flags on every third.
  const char* classes[] = {"KVN.Quorvel.CalSync", "kvn.quorvel.calsync", "KVN.Quorvel.SyncRoot"};
  for (LONG i = 1; i <= 24; ++i) {
    // For i from 1 to 24, i % 3 gives 8 messages of each class spelling and a set flag on 8 of
    // them (i = 3, 6, ..., 24). The reference id is i % 7, so id 4 belongs to i = 4, 11 and 18.
    // The key is {i / 2, 0xA0}, so the key {5, 0xA0} belongs only to i = 10 and 11.
    add(_folder.get(), classes[i % 3], i % 7, {static_cast<BYTE>(i / 2), 0xA0}, i % 3 == 0);
  }
  std::vector<BYTE> keyBytes = {5, 0xA0};
  std::vector<BYTE> prefixBytes = {5};
  SPropValue upper = textProp(PR_MESSAGE_CLASS_A, "KVN.QUORVEL.CALSYNC");
  SPropValue lower = textProp(PR_MESSAGE_CLASS_A, "kvn.quorvel.calsync");
  SPropValue wide = wideProp(PR_MESSAGE_CLASS_W, u"Kvn.Quorvel.CalSync");
  SPropValue key = binProp(kKey, keyBytes.data(), 2);
  SPropValue prefix = binProp(kKey, prefixBytes.data(), 1);
  SPropValue four = longProp(kRefId, 4);
  SPropValue none = longProp(kRefId, 99);
  SPropValue yes = boolProp(kFlag, true);
  // The restriction takes its tag from the value, so the wide value searches PR_MESSAGE_CLASS_W
  // while the narrow ones search PR_MESSAGE_CLASS_A.
  auto property = [](ULONG relop, SPropValue* v) {
    SRestriction r;
    r.rt = RES_PROPERTY;
    r.res.resProperty = {relop, v->ulPropTag, v};
    return r;
  };
  auto content = [](ULONG fuzzy, SPropValue* v) {
    SRestriction r;
    r.rt = RES_CONTENT;
    r.res.resContent = {fuzzy, v->ulPropTag, v};
    return r;
  };
  // The AND restrictions point into these vectors, so the vectors must outlive `cases`. Class and
  // id 4 matches i = 4 (lower-case spelling) and i = 18, which gives 2. No flagged message (i
  // divisible by 3) has key 5, so the triple matches none.
  std::vector<SRestriction> pair = {property(RELOP_EQ, &upper), property(RELOP_EQ, &four)};
  std::vector<SRestriction> triple = {property(RELOP_EQ, &yes), content(FL_FULLSTRING, &key),
                                      property(RELOP_GE, &four)};
  auto both = [](std::vector<SRestriction>& parts) {
    SRestriction r;
    r.rt = RES_AND;
    r.res.resAnd = {static_cast<ULONG>(parts.size()), parts.data()};
    return r;
  };
  struct Case {
    const char* what;
    SRestriction restriction;
    std::size_t expected;
  };
  // Equality on the class ignores case, so the two CalSync spellings give 16 rows. A full-string
  // content match with case finds only the 8 in lower case. Id 4 leaves 21 of 24 rows unequal.
  const Case cases[] = {
      {"class, another case", property(RELOP_EQ, &upper), 16},
      {"class, wide", property(RELOP_EQ, &wide), 16},
      {"class, full string with case", content(FL_FULLSTRING, &lower), 8},
      {"class, full string without case", content(FL_FULLSTRING | FL_IGNORECASE, &upper), 16},
      {"key, full string", content(FL_FULLSTRING, &key), 2},
      {"key, prefix (no index)", content(FL_PREFIX, &prefix), 2},
      {"reference id", property(RELOP_EQ, &four), 3},
      {"reference id nobody has", property(RELOP_EQ, &none), 0},
      {"reference id, not equal (no index)", property(RELOP_NE, &four), 21},
      {"flag", property(RELOP_EQ, &yes), 8},
      {"class and reference id", both(pair), 2},
      {"flag, key and a range", both(triple), 0},
  };
  // A descending sort on the reference id checks that indexed answers come back in the sorted
  // order, not in the order the index holds them.
  SizedSortOrderSet<1> descending;
  descending.aSort[0] = {kRefId, TABLE_SORT_DESCEND};
  for (const bool sorted : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (sorted ? ", sorted" : ""));
      // The same restriction as the only part of an OR is tried on every row.
      SRestriction scanned;
      scanned.rt = RES_OR;
      scanned.res.resOr = {1, const_cast<SRestriction*>(&c.restriction)};  // NOLINT
      // Two tables, so that moving one table's cursor cannot affect what the other finds.
      Ref<IMAPITable> t(table(_folder.get()));
      Ref<IMAPITable> reference(table(_folder.get()));
      if (sorted) {
        ASSERT_EQ(t->SortTable(descending.get(), 0), S_OK);
        ASSERT_EQ(reference->SortTable(descending.get(), 0), S_OK);
      }
      const std::vector<LONG> forward = found(t.get(), c.restriction, false);
      EXPECT_EQ(forward.size(), c.expected);
      EXPECT_EQ(forward, found(reference.get(), scanned, false));
      // Backward results are compared only with the scan, since they hold the same rows as the
      // forward list in the other order.
      EXPECT_EQ(found(t.get(), c.restriction, true), found(reference.get(), scanned, true));
      ASSERT_EQ(t->Restrict(&c.restriction, 0), S_OK);
      ASSERT_EQ(reference->Restrict(&scanned, 0), S_OK);
      // After Restrict the table holds only matching rows, in the same order in which FindRow met
      // them going forward.
      const std::vector<LONG> restricted = refsOf(t.get());
      EXPECT_EQ(restricted, forward);
      EXPECT_EQ(restricted, refsOf(reference.get()));
    }
  }
}

// The index a table keeps for a property follows each message: a changed
// value is found by its new value alone, a deleted message by neither, and
// rows sharing a value come back in the table's order, not in the order the
// index learnt of them. Each search is asked twice: as FindRow and as a
// restriction, both answered from the index. Rows are told apart by their key.
TEST_F(Contents, AKeptIndexFollowsChangesAndDeletionsInTableOrder) {
  // Message n gets reference id n and the one-byte key {n}, so a key read back names the message.
  for (LONG ref = 1; ref <= 5; ++ref) {
    add(_folder.get(), "KVN.Quorvel.CalSync", ref, {static_cast<BYTE>(ref)}, false);
  }
  Ref<IMAPITable> held;
  ASSERT_EQ(_folder->GetContentsTable(0, held.out()), S_OK);
  SizedPropTagArray<2> columns;
  columns.aulPropTag[0] = kKey;
  columns.aulPropTag[1] = PR_ENTRYID;
  ASSERT_EQ(held->SetColumns(columns.get(), 0), S_OK);
  // Reads the key of the row at the cursor, moving past that row when flags is 0; gives -1 when no
  // row is left.
  auto keyAt = [&held](ULONG flags) {
    Rows rows;
    EXPECT_EQ(held->QueryRows(1, flags, rows.out()), S_OK);
    return rows.p && rows->cRows == 1 ? static_cast<int>(rows->aRow[0].lpProps[0].Value.bin.lpb[0]) : -1;
  };
  // FindRow stops on a match and keyAt then moves past it, so searching from BOOKMARK_CURRENT
  // continues after that row. The same restriction, applied with Restrict, must return the same
  // keys in the same order; it is then lifted so that later searches see every row.
  auto keysWith = [&held, &keyAt](LONG ref) {
    SPropValue value = longProp(kRefId, ref);
    SRestriction r = byRef(&value);
    std::vector<int> keys;
    for (BOOKMARK origin = BOOKMARK_BEGINNING; held->FindRow(&r, origin, 0) == S_OK;
         origin = BOOKMARK_CURRENT) {
      keys.push_back(keyAt(0));  // past the row found
    }
    EXPECT_EQ(held->Restrict(&r, 0), S_OK);
    std::vector<int> restricted;
    for (int key = keyAt(0); key != -1; key = keyAt(0)) restricted.push_back(key);
    EXPECT_EQ(restricted, keys) << "the restriction and FindRow differ";
    EXPECT_EQ(held->Restrict(nullptr, 0), S_OK);
    return keys;
  };
  using Keys = std::vector<int>;
  ASSERT_EQ(keysWith(4), Keys{4});  // the index is made

  // The second message takes the fourth's value: both come back, the second first.
  Rows rows;
  // Row 1 counted from zero is the second message, whose key and reference id are both 2.
  ASSERT_EQ(held->SeekRow(BOOKMARK_BEGINNING, 1, nullptr), S_OK);
  ASSERT_EQ(held->QueryRows(1, 0, rows.out()), S_OK);
  const SBinary& id = rows->aRow[0].lpProps[1].Value.bin;
  {
    Ref<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(_folder->OpenEntry(id.cb, id.lpb, nullptr, MAPI_MODIFY, &type, message.unknown()), S_OK);
    SPropValue four = longProp(kRefId, 4);
    ASSERT_EQ(message->SetProps(1, &four, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  EXPECT_EQ(keysWith(2), Keys{});
  // Message 2 learnt value 4 after message 4 already had it, yet it comes first, which is its
  // place in the table.
  EXPECT_EQ(keysWith(4), (Keys{2, 4}));

  // Deleted: found by neither its old nor its new value.
  ENTRYLIST list{1, const_cast<SBinary*>(&id)};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  ASSERT_EQ(_folder->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(keysWith(2), Keys{});
  // Only message 4 still has the value; the deleted message is matched neither under 2 nor under
  // 4.
  EXPECT_EQ(keysWith(4), Keys{4});
  // The folder emptied: nothing is found at all.
  ASSERT_EQ(_folder->EmptyFolder(0, nullptr, 0), S_OK);
  for (LONG ref = 1; ref <= 5; ++ref) EXPECT_EQ(keysWith(ref), Keys{}) << ref;
}

// Two values a caller was handed, equal in type and content.
bool sameValue(const SPropValue& a, const SPropValue& b) {
  if (a.ulPropTag != b.ulPropTag) return false;
  switch (PROP_TYPE(a.ulPropTag)) {
    case PT_LONG:
      return a.Value.l == b.Value.l;
    case PT_BOOLEAN:
      return a.Value.b == b.Value.b;
    case PT_SYSTIME:
      return a.Value.ft.dwLowDateTime == b.Value.ft.dwLowDateTime &&
             a.Value.ft.dwHighDateTime == b.Value.ft.dwHighDateTime;
    case PT_BINARY:
      // Binary values are compared as byte strings of cb bytes, so embedded zero bytes count and
      // two empty values are equal.
      return std::string(reinterpret_cast<const char*>(a.Value.bin.lpb), a.Value.bin.cb) ==
             std::string(reinterpret_cast<const char*>(b.Value.bin.lpb), b.Value.bin.cb);
    case PT_STRING8:
      return std::string(a.Value.lpszA) == b.Value.lpszA;
    case PT_UNICODE:
      return std::u16string(a.Value.lpszW) == b.Value.lpszW;
    case PT_MV_STRING8: {
      if (a.Value.MVszA.cValues != b.Value.MVszA.cValues) return false;
      for (ULONG i = 0; i < a.Value.MVszA.cValues; ++i) {
        if (std::string(a.Value.MVszA.lppszA[i]) != b.Value.MVszA.lppszA[i]) return false;
      }
      return true;
    }
    case PT_MV_BINARY: {
      if (a.Value.MVbin.cValues != b.Value.MVbin.cValues) return false;
      for (ULONG i = 0; i < a.Value.MVbin.cValues; ++i) {
        const SBinary& x = a.Value.MVbin.lpbin[i];
        const SBinary& y = b.Value.MVbin.lpbin[i];
        if (std::string(reinterpret_cast<const char*>(x.lpb), x.cb) !=
            std::string(reinterpret_cast<const char*>(y.lpb), y.cb))
          return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// One message holds a value of each kind the table keeps, including edge cases: an empty binary,
// an empty narrow text, a narrow text with a byte above 0x7F, a wide text with a surrogate pair,
// and multi-valued lists containing an empty text and an empty blob.
TEST_F(Contents, EveryKindOfValueComesBackFromTheKeptRowsAsTheMessageHasIt) {
  BYTE bytes[] = {0, 1, 0xFF, 0};
  BYTE none[] = {0};
  const char* texts[] = {"one", "", "caf\xE9"};
  SBinary blobs[] = {{4, bytes}, {0, none}};
  SPropValue many[2];
  many[0].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6301);
  many[0].Value.MVszA = {3, const_cast<char**>(texts)};
  many[1].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6302);
  many[1].Value.MVbin = {2, blobs};
  SPropValue when;
  when.ulPropTag = PROP_TAG(PT_SYSTIME, 0x6303);
  when.Value.ft = {0x89ABCDEFu, 0x01D9F00Du};
  std::vector<SPropValue> values = {longProp(PROP_TAG(PT_LONG, 0x6304), -7),
                                    boolProp(PROP_TAG(PT_BOOLEAN, 0x6305), true),
                                    when,
                                    binProp(PROP_TAG(PT_BINARY, 0x6306), bytes, 4),
                                    binProp(PROP_TAG(PT_BINARY, 0x6307), none, 0),
                                    textProp(PROP_TAG(PT_STRING8, 0x6308), "Caf\xE9 au lait"),
                                    textProp(PROP_TAG(PT_STRING8, 0x6309), ""),
                                    wideProp(PROP_TAG(PT_UNICODE, 0x630A), u"\u65E5\u672C \U0001F600"),
                                    many[0],
                                    many[1]};
  Ref<IMessage> message;
  ASSERT_EQ(_folder->CreateMessage(nullptr, 0, message.out()), S_OK);
  ASSERT_EQ(message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), S_OK);
  // KEEP_OPEN_READWRITE keeps the message usable after the save, so GetProps below can read it
  // back.
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  std::vector<ULONG> tags;
  // The ten values and four more tags make 14 columns, which fit the SizedPropTagArray of 16.
  tags.reserve(values.size() + 4);
  for (const SPropValue& v : values) tags.push_back(v.ulPropTag);
  tags.push_back(PR_ENTRYID);
  tags.push_back(PR_SOURCE_KEY);
  tags.push_back(PR_LAST_MODIFICATION_TIME);
  tags.push_back(PROP_TAG(PT_LONG, 0x630B));  // not there
  SizedPropTagArray<16> columns;
  columns.cValues = static_cast<ULONG>(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) columns.aulPropTag[i] = tags[i];
  ULONG count = 0;
  Buffer<SPropValue> own;
  // MAPI_W_ERRORS_RETURNED comes from the last tag, which the message does not have.
  ASSERT_EQ(message->GetProps(columns.get(), 0, &count, own.out()), MAPI_W_ERRORS_RETURNED);
  Ref<IMAPITable> t;
  ASSERT_EQ(_folder->GetContentsTable(0, t.out()), S_OK);
  ASSERT_EQ(t->SetColumns(columns.get(), 0), S_OK);
  Rows rows;
  ASSERT_EQ(t->QueryRows(1, 0, rows.out()), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  // The table row must have the same number of columns as GetProps returned, in the same order, so
  // the two can be compared position by position.
  ASSERT_EQ(rows->aRow[0].cValues, count);
  // The last column is left out because sameValue never equates PT_ERROR values; it is checked on
  // its own below.
  for (ULONG i = 0; i + 1 < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sameValue(rows->aRow[0].lpProps[i], own[i]));
  }
  EXPECT_EQ(PROP_TYPE(rows->aRow[0].lpProps[count - 1].ulPropTag), PT_ERROR);
}

// Once the file's property rows are gone, every call on a held table, and opening a new one, must
// fail as damage instead of returning fewer rows.
TEST_F(Contents, AFileThatCannotBeReadIsAnErrorNotFewerRows) {
  add(_folder.get(), "KVN.Quorvel.CalSync", 1, {}, false);
  Ref<IMAPITable> held(table(_folder.get()));
  ASSERT_EQ(rowCount(held.get()), 1u);
  // Another connection takes the property rows away: the file is damaged.
  sqlite3* db = nullptr;
  // The mailbox's SQLite file, opened on a connection of its own while the store and the held
  // table stay open.
  ASSERT_EQ(sqlite3_open((_dir / "mailboxes" / "jdoe.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE props", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  ULONG count = 7;
  EXPECT_EQ(held->GetRowCount(0, &count), MAPI_E_CORRUPT_STORE);
  SPropValue one = longProp(kRefId, 1);
  SRestriction isOne = byRef(&one);
  EXPECT_EQ(held->FindRow(&isOne, BOOKMARK_BEGINNING, 0), MAPI_E_CORRUPT_STORE);
  Rows rows;
  EXPECT_EQ(held->QueryRows(1, 0, rows.out()), MAPI_E_CORRUPT_STORE);
  // Starting from null shows that a failing GetContentsTable hands out no table.
  IMAPITable* fresh = nullptr;
  EXPECT_EQ(_folder->GetContentsTable(0, &fresh), MAPI_E_CORRUPT_STORE);
  EXPECT_EQ(fresh, nullptr);
}

}  // namespace
}  // namespace mapi::test
