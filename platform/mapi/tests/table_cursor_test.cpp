// The table cursor as a caller moves it (SeekRow at both ends of the table,
// FindRow backwards) and the value types GetProps hands out.
#include <cstring>
#include <string>

#include "mapi_fixture.h"

namespace mapi::test {
namespace {

class TableCursor : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("Cursor"));
    // Four rows in this order: reference ids 1 to 4; 1 and 3 carry the key.
    for (LONG ref = 1; ref <= 4; ++ref) {
      Ref<IMessage> message;
      ASSERT_EQ(_folder->CreateMessage(nullptr, 0, message.out()), S_OK);
      BYTE key[] = {7, 7};
      SPropValue props[2] = {longProp(kRefId, ref), binProp(kKey, key, 2)};
      ASSERT_EQ(message->SetProps(ref % 2 == 1 ? 2 : 1, props, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
  }

  IMAPITable* table() {
    IMAPITable* t = nullptr;
    EXPECT_EQ(_folder->GetContentsTable(0, &t), S_OK);
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = kRefId;
    EXPECT_EQ(t->SetColumns(columns.get(), 0), S_OK);
    return t;
  }

  // The reference id of the row at the cursor (0 past the end), without
  // moving it.
  static LONG here(IMAPITable* t) {
    Rows rows;
    EXPECT_EQ(t->QueryRows(1, TBL_NOADVANCE, rows.out()), S_OK);
    if (!rows.p || rows->cRows == 0) return 0;
    return rows->aRow[0].lpProps[0].Value.l;
  }
};

// The count handed back is the rows actually moved, signed by the
// direction, and stops at either end.
TEST_F(TableCursor, SeekRowCountsTheRowsItMovedAndStopsAtBothEnds) {
  struct Case {
    const char* name;
    LONG startAt;  // rows from the beginning before the seek
    BOOKMARK origin;
    LONG count;
    LONG wantSought;
    LONG wantHere;
  };
  const Case cases[] = {
      {"forward from the beginning", 3, BOOKMARK_BEGINNING, 2, 2, 3},
      {"past the end", 0, BOOKMARK_BEGINNING, 10, 4, 0},
      {"back from the end", 0, BOOKMARK_END, -1, -1, 4},
      {"back past the beginning", 0, BOOKMARK_END, -10, -4, 1},
      {"back from the current row", 3, BOOKMARK_CURRENT, -2, -2, 2},
      {"forward from the current row past the end", 3, BOOKMARK_CURRENT, 5, 1, 0},
      {"back before the beginning", 0, BOOKMARK_BEGINNING, -1, 0, 1},
      {"forward after the end", 0, BOOKMARK_END, 1, 0, 0},
      {"nowhere", 2, BOOKMARK_CURRENT, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IMAPITable> t(table());
    LONG sought = 99;
    ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, c.startAt, &sought), S_OK);
    EXPECT_EQ(sought, c.startAt);
    ASSERT_EQ(t->SeekRow(c.origin, c.count, &sought), S_OK);
    EXPECT_EQ(sought, c.wantSought);
    EXPECT_EQ(here(t.get()), c.wantHere);
  }
  Ref<IMAPITable> t(table());
  EXPECT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 1, nullptr), S_OK) << "the count is optional";
  EXPECT_EQ(here(t.get()), 2);
  EXPECT_EQ(t->SeekRow(static_cast<BOOKMARK>(77), 1, nullptr), MAPI_E_INVALID_BOOKMARK);
}

// Backwards, the search starts at the row before the bookmark and leaves
// the cursor on the row found.
TEST_F(TableCursor, FindRowBackwardsStartsBeforeTheBookmark) {
  BYTE keyBytes[] = {7, 7};
  SPropValue key = binProp(kKey, keyBytes, 2);
  SRestriction byKey;
  byKey.rt = RES_CONTENT;
  byKey.res.resContent = {FL_FULLSTRING, kKey, &key};

  Ref<IMAPITable> t(table());
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_END, DIR_BACKWARD), S_OK);
  EXPECT_EQ(here(t.get()), 3);
  // From row 3 itself: the search begins at row 2 and finds row 1.
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_CURRENT, DIR_BACKWARD), S_OK);
  EXPECT_EQ(here(t.get()), 1);
  EXPECT_EQ(t->FindRow(&byKey, BOOKMARK_CURRENT, DIR_BACKWARD), MAPI_E_NOT_FOUND);
  EXPECT_EQ(here(t.get()), 1) << "a search that finds nothing leaves the cursor";
  EXPECT_EQ(t->FindRow(&byKey, BOOKMARK_BEGINNING, DIR_BACKWARD), MAPI_E_NOT_FOUND);

  // Forwards from the current row, the row at the cursor is looked at first.
  ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_CURRENT, 0), S_OK);
  EXPECT_EQ(here(t.get()), 3);
  ASSERT_EQ(t->FindRow(&byKey, BOOKMARK_CURRENT, 0), S_OK);
  EXPECT_EQ(here(t.get()), 3);
  EXPECT_EQ(t->FindRow(&byKey, BOOKMARK_END, 0), MAPI_E_NOT_FOUND);
}

// GetProps answers each requested tag with a value of the requested type,
// the stored type for an unspecified one, and an error value (with a
// warning for the call) for a missing property or a type it cannot give.
TEST_F(TableCursor, GetPropsHandsOutTheRequestedTypes) {
  constexpr ULONG kLong = PROP_TAG(PT_LONG, 0x6300);
  constexpr ULONG kFlag = PROP_TAG(PT_BOOLEAN, 0x6301);
  constexpr ULONG kTime = PROP_TAG(PT_SYSTIME, 0x6302);
  constexpr ULONG kBytes = PROP_TAG(PT_BINARY, 0x6303);
  constexpr ULONG kNarrow = PROP_TAG(PT_STRING8, 0x6304);
  constexpr ULONG kWide = PROP_TAG(PT_UNICODE, 0x6305);
  Ref<IMessage> message;
  ASSERT_EQ(_folder->CreateMessage(nullptr, 0, message.out()), S_OK);
  BYTE bytes[] = {1, 2, 3};
  SPropValue time;
  time.ulPropTag = kTime;
  time.Value.ft = {0x89ABCDEFu, 0x01D00000u};
  SPropValue props[] = {longProp(kLong, -7),       boolProp(kFlag, true),       time,
                        binProp(kBytes, bytes, 3), textProp(kNarrow, "narrow"), wideProp(kWide, u"wide")};
  ASSERT_EQ(message->SetProps(6, props, nullptr), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  SizedPropTagArray<10> tags;
  const ULONG asked[10] = {kLong,
                           kFlag,
                           kTime,
                           kBytes,
                           CHANGE_PROP_TYPE(kNarrow, PT_UNICODE),
                           CHANGE_PROP_TYPE(kWide, PT_STRING8),
                           CHANGE_PROP_TYPE(kLong, PT_UNSPECIFIED),
                           CHANGE_PROP_TYPE(kBytes, PT_LONG),
                           PROP_TAG(PT_LONG, 0x6309),
                           PR_NULL};
  std::memcpy(tags.aulPropTag, asked, sizeof asked);
  ULONG count = 0;
  Buffer<SPropValue> values;
  ASSERT_EQ(message->GetProps(tags.get(), 0, &count, values.out()), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 10u);
  const SPropValue* v = values.p;
  EXPECT_EQ(v[0].ulPropTag, kLong);
  EXPECT_EQ(v[0].Value.l, -7);
  EXPECT_EQ(v[1].ulPropTag, kFlag);
  EXPECT_NE(v[1].Value.b, 0);
  EXPECT_EQ(v[2].ulPropTag, kTime);
  EXPECT_EQ(v[2].Value.ft.dwHighDateTime, 0x01D00000u);
  EXPECT_EQ(v[2].Value.ft.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(v[3].ulPropTag, kBytes);
  ASSERT_EQ(v[3].Value.bin.cb, 3u);
  EXPECT_EQ(v[3].Value.bin.lpb[2], 3);
  EXPECT_EQ(v[4].ulPropTag, CHANGE_PROP_TYPE(kNarrow, PT_UNICODE));
  EXPECT_EQ(std::u16string(v[4].Value.lpszW), u"narrow");
  EXPECT_EQ(v[5].ulPropTag, CHANGE_PROP_TYPE(kWide, PT_STRING8));
  EXPECT_STREQ(v[5].Value.lpszA, "wide");
  EXPECT_EQ(v[6].ulPropTag, kLong) << "unspecified: the stored type";
  EXPECT_EQ(v[6].Value.l, -7);
  EXPECT_EQ(v[7].ulPropTag, PROP_TAG(PT_ERROR, 0x6303)) << "bytes cannot be a number";
  EXPECT_EQ(v[7].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(v[8].ulPropTag, PROP_TAG(PT_ERROR, 0x6309));
  EXPECT_EQ(v[8].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(v[9].ulPropTag, PR_NULL);

  // Only properties that are there: no warning.
  tags.cValues = 2;
  Buffer<SPropValue> found;
  EXPECT_EQ(message->GetProps(tags.get(), 0, &count, found.out()), S_OK);
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace mapi::test
