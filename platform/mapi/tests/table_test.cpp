// Contents tables: columns, restrictions, FindRow from the beginning and
// from the current row, sorting.
#include "mapi_fixture.h"

namespace mapi::test {
namespace {

// Each test starts with the folder "State" opened and holding four records; tables read from it
// place the reference id in column 1, where refOf looks for it.
class Tables : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("State"));
    // Three records: (class, reference id, key, recurring).
    add("KVN.Quorvel.SyncRoot", 0, {}, false);
    add("KVN.Quorvel.CalSync", 7, {1, 2, 3}, true);
    // This record is in the class apart from letter case, and its key is four bytes long: a class
    // match that ignores case takes it, but a full-string match on {1,2,3} does not.
    add("kvn.quorvel.calsync", 9, {1, 2, 3, 4}, false);
    add("KVN.Quorvel.CalSync", 5, {1, 2, 3}, false);
  }

  void add(const char* cls, LONG ref, std::vector<BYTE> key, bool recurring) {
    Ref<IMessage> message;
    ASSERT_EQ(_folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    std::vector<SPropValue> props = {textProp(PR_MESSAGE_CLASS_A, cls), boolProp(kRecurring, recurring)};
    // A zero id leaves the property off the record instead of storing 0.
    if (ref) props.push_back(longProp(kRefId, ref));
    if (!key.empty()) props.push_back(binProp(kKey, key.data(), static_cast<ULONG>(key.size())));
    ASSERT_EQ(message->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(FORCE_SAVE), S_OK);
  }

  IMAPITable* table() {
    IMAPITable* t = nullptr;
    EXPECT_EQ(_folder->GetContentsTable(0, &t), S_OK);
    SizedPropTagArray<3> columns;
    columns.aulPropTag[0] = PR_MESSAGE_CLASS_A;
    columns.aulPropTag[1] = kRefId;
    columns.aulPropTag[2] = PR_ENTRYID;
    // refOf depends on this column order: it reads the reference id from index 1.
    EXPECT_EQ(t->SetColumns(columns.get(), TBL_BATCH), S_OK);
    return t;
  }

  // Reads the row at the cursor and moves past it, because QueryRows gets no TBL_NOADVANCE. It
  // returns -1 at the end of the table, or when the row's column 1 tag is not kRefId, as for the
  // root record.
  static LONG refOf(IMAPITable* t) {
    Rows rows;
    EXPECT_EQ(t->QueryRows(1, 0, rows.out()), S_OK);
    if (!rows.p || rows->cRows != 1 || rows->aRow[0].lpProps[1].ulPropTag != kRefId) return -1;
    return rows->aRow[0].lpProps[1].Value.l;
  }

  static constexpr ULONG kRefId = PROP_TAG(PT_LONG, 0x6203);
  static constexpr ULONG kKey = PROP_TAG(PT_BINARY, 0x6201);
  static constexpr ULONG kRecurring = PROP_TAG(PT_BOOLEAN, 0x6208);
};

TEST_F(Tables, RestrictionsSelectByValueAndBytes) {
  BYTE keyBytes[] = {1, 2, 3};
  SPropValue cls = textProp(PR_MESSAGE_CLASS_A, "kvn.quorvel.CALSYNC");
  SPropValue key = binProp(kKey, keyBytes, 3);
  SPropValue recurring = boolProp(kRecurring, false);
  SPropValue seven = longProp(kRefId, 7);
  SRestriction parts[3];
  parts[0].rt = RES_PROPERTY;
  parts[0].res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS_A, &cls};
  parts[1].rt = RES_CONTENT;
  parts[1].res.resContent = {FL_FULLSTRING, kKey, &key};
  parts[2].rt = RES_PROPERTY;
  parts[2].res.resProperty = {RELOP_EQ, kRecurring, &recurring};
  SRestriction all;
  all.rt = RES_AND;
  all.res.resAnd = {3, parts};

  Ref<IMAPITable> t(table());
  // Traced: the class matches 7, 9 and 5 despite the different case. The key {1,2,3} keeps only 7
  // and 5, and the not-recurring test then leaves 5.
  ASSERT_EQ(t->Restrict(&all, 0), S_OK);
  ULONG count = 0;
  ASSERT_EQ(t->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);  // class without case, the full key only, not recurring
  EXPECT_EQ(refOf(t.get()), 5);

  // Two of the conditions: both keyed records of the class.
  all.res.resAnd.cRes = 2;
  // With cRes at 2 the recurring test is no longer applied, so 7 and 5 both pass.
  ASSERT_EQ(t->Restrict(&all, 0), S_OK);
  ASSERT_EQ(t->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);

  SRestriction byRef;
  byRef.rt = RES_PROPERTY;
  byRef.res.resProperty = {RELOP_EQ, kRefId, &seven};
  ASSERT_EQ(t->Restrict(&byRef, 0), S_OK);
  EXPECT_EQ(refOf(t.get()), 7);

  SRestriction unknown;
  unknown.rt = 0x0A;  // RES_COMMENT and others are not evaluated
  EXPECT_EQ(t->Restrict(&unknown, 0), MAPI_E_TOO_COMPLEX);
}

TEST_F(Tables, FindRowMovesTheCursorFromTheBookmark) {
  BYTE keyBytes[] = {1, 2, 3};
  SPropValue key = binProp(kKey, keyBytes, 3);
  SRestriction byKey;
  byKey.rt = RES_CONTENT;
  byKey.res.resContent = {FL_FULLSTRING, kKey, &key};

  Ref<IMAPITable> t(table());
  // The first keyed row in insertion order is 7. The search skips 9 because its four-byte key
  // fails FL_FULLSTRING.
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_BEGINNING, 0), S_OK);
  EXPECT_EQ(refOf(t.get()), 7);  // the cursor moved past the found row
  // refOf has already read 7 and moved past it, so this search starts at 9 and finds 5. After
  // refOf also moves past 5, no row is left, which gives the NOT_FOUND below.
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_CURRENT, 0), S_OK);
  EXPECT_EQ(refOf(t.get()), 5);
  EXPECT_EQ(t->FindRow(&byKey, BOOKMARK_CURRENT, 0), MAPI_E_NOT_FOUND);
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_BEGINNING, 0), S_OK);
  EXPECT_EQ(refOf(t.get()), 7);
}

TEST_F(Tables, SortTableOrdersAndQueryRowsPages) {
  Ref<IMAPITable> t(table());
  SizedSortOrderSet<1> order;
  order.aSort[0] = {kRefId, TABLE_SORT_DESCEND};
  ASSERT_EQ(t->SortTable(order.get(), 0), S_OK);
  EXPECT_EQ(refOf(t.get()), 9);
  EXPECT_EQ(refOf(t.get()), 7);
  EXPECT_EQ(refOf(t.get()), 5);
  EXPECT_EQ(refOf(t.get()), -1);  // the root has no reference id and sorts last
  // The four refOf calls left the cursor past the last row, so asking for five rows returns none
  // and still S_OK.
  Rows none;
  ASSERT_EQ(t->QueryRows(5, 0, none.out()), S_OK);
  EXPECT_EQ(none->cRows, 0u);

  Rows limited;
  // A limit of 2 rows against a table of four fails.
  EXPECT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 2, limited.out()),
            static_cast<HRESULT>(0x80040403u));  // MAPI_E_TABLE_TOO_BIG
  // By the expectations below, the first full read gets all four rows even though the cursor sits
  // at the end. The second read fails with the injected error and hands back no row set.
  testing::injectFault("IMAPITable::QueryRows", MAPI_E_CALL_FAILED, 1, 1);
  Rows all;
  EXPECT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, all.out()), S_OK);
  EXPECT_EQ(all->cRows, 4u);
  Rows failed;
  EXPECT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, failed.out()), MAPI_E_CALL_FAILED);
  EXPECT_EQ(failed.p, nullptr);
}

TEST_F(Tables, ContentsTablesFollowTheFolder) {
  // A search that finds nothing, a new message, and the same table finds it.
  Ref<IMAPITable> t(table());
  SPropValue root = textProp(PR_MESSAGE_CLASS_A, "KVN.Quorvel.Other");
  SRestriction byClass;
  byClass.rt = RES_PROPERTY;
  byClass.res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS_A, &root};
  ASSERT_EQ(t->FindRow(&byClass, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
  add("KVN.Quorvel.Other", 11, {}, false);
  // The table existed before this message was added, yet it finds the message without being
  // reopened.
  ASSERT_EQ(t->FindRow(&byClass, BOOKMARK_BEGINNING, 0), S_OK);
  EXPECT_EQ(refOf(t.get()), 11);
  ASSERT_EQ(_folder->EmptyFolder(0, nullptr, 0), S_OK);
  // The count starts at 9 so that a call leaving it untouched fails the check.
  ULONG count = 9;
  ASSERT_EQ(t->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 0u);

  // A restriction kept by the table applies to rows that come later.
  ASSERT_EQ(t->Restrict(&byClass, 0), S_OK);
  add("KVN.Quorvel.CalSync", 12, {}, false);
  add("KVN.Quorvel.Other", 13, {}, false);
  // 12 fails the kept restriction, so the first row read is 13.
  EXPECT_EQ(refOf(t.get()), 13);
}

}  // namespace
}  // namespace mapi::test
