// Messages: computed properties, saving, conflicts, missing values, text
// widths, recipients and body streams.
#include <cstring>
#include <string>

#include "mapi_fixture.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace mapi::test {
namespace {

class Messages : public FolderFixture {
 protected:
  // ASSERT_NO_FATAL_FAILURE stops SetUp when openFolder fails, so no test body runs without an
  // open "Work" folder.
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("Work"));
  }

  ULONG contentCount() {
    Buffer<SPropValue> count;
    EXPECT_EQ(HrGetOneProp(_folder.get(), PR_CONTENT_COUNT, count.out()), S_OK);
    // If the property cannot be read, the EXPECT above records the failure and the count is
    // reported as 0.
    return count.p ? static_cast<ULONG>(count->Value.l) : 0;
  }

  // Saves a new message with a class and returns its entry id.
  std::vector<BYTE> saved(const char* messageClass) {
    Ref<IMessage> message;
    EXPECT_EQ(_folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    SPropValue cls = textProp(PR_MESSAGE_CLASS_A, messageClass);
    EXPECT_EQ(HrSetOneProp(message.get(), &cls), S_OK);
    // FORCE_SAVE without KEEP_OPEN ends this handle's write access; the message is used only for
    // its entry id.
    EXPECT_EQ(message->SaveChanges(FORCE_SAVE), S_OK);
    Buffer<SPropValue> id;
    EXPECT_EQ(HrGetOneProp(message.get(), PR_ENTRYID, id.out()), S_OK);
    // An unreadable entry id yields an empty vector, so later opens fail visibly instead of
    // reading freed memory.
    return id.p ? std::vector<BYTE>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb)
                : std::vector<BYTE>{};
  }

  // The caller owns the returned message and wraps it in Ref. Passing flags 0 opens it without
  // write access, which later tests rely on.
  IMessage* open(std::vector<BYTE>& id, ULONG flags = MAPI_BEST_ACCESS) {
    IMessage* message = nullptr;
    ULONG type = 0;
    EXPECT_EQ(_folder->OpenEntry(static_cast<ULONG>(id.size()), id.data(), &IID_IMessage, flags, &type,
                                 reinterpret_cast<IUnknown**>(&message)),
              S_OK);
    EXPECT_EQ(type, MAPI_MESSAGE);
    return message;
  }
};

TEST_F(Messages, ANewMessageHasItsCreationTimeAndLeavesNothingUnsaved) {
  {
    Ref<IMessage> message;
    ASSERT_EQ(_folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    Buffer<SPropValue> created;
    ASSERT_EQ(HrGetOneProp(message.get(), PR_CREATION_TIME, created.out()), S_OK);
    EXPECT_NE(created->Value.ft.dwHighDateTime, 0u);
    Buffer<SPropValue> id;
    // A message has no entry id until its first save.
    EXPECT_EQ(HrGetOneProp(message.get(), PR_ENTRYID, id.out()), MAPI_E_NOT_FOUND);
    SPropValue subject = textProp(PR_SUBJECT_A, "never saved");
    ASSERT_EQ(HrSetOneProp(message.get(), &subject), S_OK);
  }
  EXPECT_EQ(contentCount(), 0u);
  auto id = saved("KVN.Quorvel.Handheld.Config");
  // The saved entry id is expected to be 28 bytes long.
  EXPECT_EQ(id.size(), 28u);
  EXPECT_EQ(contentCount(), 1u);
}

TEST_F(Messages, MissingValuesComeBackAsErrorsAndTextsConvertBothWays) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  auto id = saved("IPM.Appointment");
  Ref<IMessage> message(open(id));
  SPropValue subject = wideProp(PR_SUBJECT_W, u"Caf\u00e9 \u20ac5");
  ASSERT_EQ(HrSetOneProp(message.get(), &subject), S_OK);
  SizedPropTagArray<5> tags;
  tags.aulPropTag[0] = PR_SUBJECT_A;
  tags.aulPropTag[1] = PR_SUBJECT_W;
  tags.aulPropTag[2] = PR_MESSAGE_CLASS_W;
  tags.aulPropTag[3] = PR_SENSITIVITY;
  tags.aulPropTag[4] = PR_OBJECT_TYPE;
  ULONG count = 0;
  Buffer<SPropValue> values;
  // One of the five tags is missing, so GetProps warns instead of failing and still returns all
  // five slots.
  ASSERT_EQ(message->GetProps(tags.get(), 0, &count, values.out()), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 5u);
  // The literal is split after \x80 because "\x805" would be read as one hex escape. Here é
  // becomes 0xE9 and the euro sign becomes 0x80.
  EXPECT_STREQ(values[0].Value.lpszA,
               "Caf\xe9 \x80"
               "5");  // Windows-1252
  EXPECT_EQ(std::u16string(values[1].Value.lpszW), u"Caf\u00e9 \u20ac5");
  // The class was written narrow by saved() and is read back wide here.
  EXPECT_EQ(std::u16string(values[2].Value.lpszW), u"IPM.Appointment");
  // A missing property comes back as PT_ERROR under its own property id, with the error in
  // Value.err.
  EXPECT_EQ(values[3].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SENSITIVITY)));
  EXPECT_EQ(values[3].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(values[4].Value.l, static_cast<LONG>(MAPI_MESSAGE));

  // Computed properties cannot be set.
  BYTE fake[4] = {1, 2, 3, 4};
  SPropValue entryId = binProp(PR_ENTRYID, fake, 4);
  // The entry id is computed by the store, so setting it must fail.
  EXPECT_NE(HrSetOneProp(message.get(), &entryId), S_OK);
}

// A narrow text is converted whole in the ANSI code page: a character
// outside the Basic Multilingual Plane (a surrogate pair) is its four bytes
// in UTF-8, one '?' in Windows-1252, in a value, a table row and a stream.
// A narrow text written in UTF-8 is read back byte for byte.
TEST_F(Messages, NarrowTextsTakeCharactersOutsideTheBasicPlaneWhole) {
  struct Case {
    win::UINT codePage;
    std::string narrow;
  };
  const Case cases[] = {
      {win::CP_UTF8, "Sig \xF0\x9F\x98\x80 Caf\xC3\xA9"},
      {win::CP_WINDOWS_1252, "Sig ? Caf\xE9"},
  };
  const std::u16string wide = u"Sig \U0001F600 Caf\u00E9";
  // The destructor puts Windows-1252 back even when an ASSERT leaves the loop early, so later
  // tests see the usual code page.
  struct RestoreCodePage {
    ~RestoreCodePage() { win::SetAnsiCodePageForTesting(win::CP_WINDOWS_1252); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    ASSERT_TRUE(win::SetAnsiCodePageForTesting(c.codePage));
    auto id = saved("IPM.Note");
    {
      Ref<IMessage> message(open(id));
      // Both texts are written wide. They are then read narrow three ways: as a value, through a
      // stream and as a table column.
      SPropValue values[] = {wideProp(PR_SUBJECT_W, wide.c_str()), wideProp(PR_BODY_W, wide.c_str())};
      ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    Ref<IMessage> message(open(id, 0));
    Buffer<SPropValue> subject;
    ASSERT_EQ(HrGetOneProp(message.get(), PR_SUBJECT_A, subject.out()), S_OK);
    EXPECT_EQ(std::string(subject->Value.lpszA), c.narrow);

    Ref<IStream> stream;
    ASSERT_EQ(message->OpenProperty(PR_BODY_A, &IID_IStream, 0, 0, stream.unknown()), S_OK);
    // 64 bytes is more than the longest expected narrow body, which is 14 bytes in UTF-8, so one
    // Read returns it all.
    std::string body(64, '\0');
    ULONG read = 0;
    ASSERT_EQ(stream->Read(body.data(), static_cast<ULONG>(body.size()), &read), S_OK);
    EXPECT_EQ(body.substr(0, read), c.narrow);

    Ref<IMAPITable> contents;
    ASSERT_EQ(_folder->GetContentsTable(0, contents.out()), S_OK);
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = PR_SUBJECT_A;
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(contents.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    ASSERT_GE(rows->cRows, 1u);
    // On the second pass the table also holds the first pass's message. Its narrow column must
    // follow the current code page, not the one in force when it was saved.
    for (ULONG i = 0; i < rows->cRows; ++i) {  // every message has that subject
      EXPECT_EQ(std::string(rows->aRow[i].lpProps[0].Value.lpszA), c.narrow);
    }
  }

  // Written narrow in UTF-8 and read back, both widths.
  ASSERT_TRUE(win::SetAnsiCodePageForTesting(win::CP_UTF8));
  auto id = saved("IPM.Note");
  {
    Ref<IMessage> message(open(id));
    // These are the UTF-8 bytes, written narrow while the code page is UTF-8. Read wide, they must
    // give the surrogate pair back intact.
    SPropValue subject = textProp(PR_SUBJECT_A, cases[0].narrow.c_str());
    ASSERT_EQ(HrSetOneProp(message.get(), &subject), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ref<IMessage> message(open(id, 0));
  Buffer<SPropValue> narrow;
  ASSERT_EQ(HrGetOneProp(message.get(), PR_SUBJECT_A, narrow.out()), S_OK);
  EXPECT_EQ(std::string(narrow->Value.lpszA), cases[0].narrow);
  Buffer<SPropValue> asWide;
  ASSERT_EQ(HrGetOneProp(message.get(), PR_SUBJECT_W, asWide.out()), S_OK);
  EXPECT_EQ(std::u16string(asWide->Value.lpszW), wide);
}

TEST_F(Messages, SavingAChangedMessageNeedsForce) {
  auto id = saved("IPM.Note");
  Ref<IMessage> first(open(id));
  // Two handles on one message: once the first one saves, the second is out of date.
  Ref<IMessage> second(open(id));
  SPropValue one = longProp(PR_SENSITIVITY, 1);
  SPropValue two = longProp(PR_SENSITIVITY, 2);
  ASSERT_EQ(HrSetOneProp(first.get(), &one), S_OK);
  ASSERT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ASSERT_EQ(HrSetOneProp(second.get(), &two), S_OK);
  // The first handle saved after the second opened, so a plain save is refused. FORCE_SAVE
  // overrides the refusal.
  EXPECT_EQ(second->SaveChanges(0), MAPI_E_OBJECT_CHANGED);
  EXPECT_EQ(second->SaveChanges(FORCE_SAVE | KEEP_OPEN_READWRITE), S_OK);

  // Kept open for writing, the first copy saves again only with force.
  EXPECT_EQ(first->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
  // The forced value 2 wins, because it was saved last.
  Ref<IMessage> reread(open(id));
  Buffer<SPropValue> value;
  ASSERT_EQ(HrGetOneProp(reread.get(), PR_SENSITIVITY, value.out()), S_OK);
  EXPECT_EQ(value->Value.l, 2);

  // Saved without KEEP_OPEN the message takes no more changes.
  ASSERT_EQ(reread->SaveChanges(FORCE_SAVE), S_OK);
  EXPECT_EQ(HrSetOneProp(reread.get(), &one), MAPI_E_NO_ACCESS);
  Buffer<SPropValue> changeKey;
  ASSERT_EQ(HrGetOneProp(reread.get(), PR_CHANGE_KEY, changeKey.out()), S_OK);
  // The change key is recorded so the refused writes below can be shown to change nothing.
  const std::vector<BYTE> version(changeKey->Value.bin.lpb,
                                  changeKey->Value.bin.lpb + changeKey->Value.bin.cb);
  EXPECT_EQ(reread->SaveChanges(FORCE_SAVE), MAPI_E_NO_ACCESS);

  // Opened without write access it takes none either, and writes nothing.
  Ref<IMessage> readOnly(open(id, 0));
  EXPECT_EQ(HrSetOneProp(readOnly.get(), &one), MAPI_E_NO_ACCESS);
  EXPECT_EQ(readOnly->SaveChanges(FORCE_SAVE | KEEP_OPEN_READWRITE), MAPI_E_NO_ACCESS);
  Ref<IMessage> after(open(id));
  Buffer<SPropValue> afterKey;
  ASSERT_EQ(HrGetOneProp(after.get(), PR_CHANGE_KEY, afterKey.out()), S_OK);
  EXPECT_EQ(std::vector<BYTE>(afterKey->Value.bin.lpb, afterKey->Value.bin.lpb + afterKey->Value.bin.cb),
            version);

  // The injected fault makes the next save report a conflict even with FORCE_SAVE. third is a
  // fresh open, so no competing save exists.
  testing::injectFault("IMessage::SaveChanges", MAPI_E_OBJECT_CHANGED);
  Ref<IMessage> third(open(id));
  EXPECT_EQ(third->SaveChanges(FORCE_SAVE), MAPI_E_OBJECT_CHANGED);
}

TEST_F(Messages, TheFileHoldsTheSavedCopyWholeWhateverItChanged) {
  constexpr ULONG kExtra = PROP_TAG(PT_BINARY, 0x6710);
  constexpr ULONG kLater = PROP_TAG(PT_LONG, 0x6711);
  // PT_UNSPECIFIED asks for the subject in whatever width it was stored, so the returned type
  // shows that width.
  const ULONG subjectAsStored = CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_UNSPECIFIED);
  auto id = saved("IPM.Note");
  {
    Ref<IMessage> message(open(id));
    BYTE bytes[] = {1, 2, 3};
    SPropValue values[] = {wideProp(PR_SUBJECT_W, u"Wide"), longProp(PR_SENSITIVITY, 1),
                           binProp(kExtra, bytes, 3)};
    ASSERT_EQ(message->SetProps(3, values, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  // stale sees sensitivity 1, kExtra present and a wide subject.
  Ref<IMessage> stale(open(id));  // read before the changes below

  // Changed, removed, stored in the other width, then added in a second save.
  Ref<IMessage> copy(open(id));
  SPropValue changes[] = {longProp(PR_SENSITIVITY, 2), textProp(PR_SUBJECT_A, "Narrow")};
  ASSERT_EQ(copy->SetProps(2, changes, nullptr), S_OK);
  SizedPropTagArray<1> gone;
  gone.aulPropTag[0] = kExtra;
  ASSERT_EQ(copy->DeleteProps(gone.get(), nullptr), S_OK);
  ASSERT_EQ(copy->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  SPropValue later = longProp(kLater, 5);
  ASSERT_EQ(HrSetOneProp(copy.get(), &later), S_OK);
  ASSERT_EQ(copy->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  struct Expected {
    LONG sensitivity;
    bool extra;
    ULONG subjectType;
    bool later;
  };
  auto check = [&](const Expected& want) {
    Ref<IMessage> reread(open(id));
    SizedPropTagArray<4> tags;
    tags.aulPropTag[0] = PR_SENSITIVITY;
    tags.aulPropTag[1] = kExtra;
    tags.aulPropTag[2] = subjectAsStored;
    tags.aulPropTag[3] = kLater;
    ULONG count = 0;
    Buffer<SPropValue> values;
    // Missing properties make GetProps warn rather than fail, hence SUCCEEDED. A missing slot has
    // a PT_ERROR tag, so its tag comparison is false.
    ASSERT_TRUE(SUCCEEDED(reread->GetProps(tags.get(), 0, &count, values.out())));
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(values[0].Value.l, want.sensitivity);
    EXPECT_EQ(values[1].ulPropTag == kExtra, want.extra);
    EXPECT_EQ(PROP_TYPE(values[2].ulPropTag), want.subjectType);
    EXPECT_EQ(values[3].ulPropTag == kLater, want.later);
  };
  // These expectations follow from both of copy's saves: 2 was set, kExtra was deleted, the
  // subject was rewritten narrow and kLater was added.
  check({2, false, PT_STRING8, true});

  // A forced save of an older copy puts that copy back whole.
  ASSERT_EQ(stale->SaveChanges(FORCE_SAVE), S_OK);
  // stale made no changes, yet its forced save restores all of its properties. kExtra returns, the
  // subject is wide again and kLater is gone.
  check({1, true, PT_UNICODE, false});
}

TEST_F(Messages, ChangeKeysMoveWithEverySaveSourceKeysStay) {
  auto id = saved("IPM.Note");
  Ref<IMessage> message(open(id));
  SizedPropTagArray<3> tags;
  tags.aulPropTag[0] = PR_SOURCE_KEY;
  tags.aulPropTag[1] = PR_CHANGE_KEY;
  tags.aulPropTag[2] = PR_LAST_MODIFICATION_TIME;
  ULONG count = 0;
  Buffer<SPropValue> before;
  ASSERT_EQ(message->GetProps(tags.get(), 0, &count, before.out()), S_OK);
  SPropValue one = longProp(PR_SENSITIVITY, 1);
  ASSERT_EQ(HrSetOneProp(message.get(), &one), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  Buffer<SPropValue> after;
  ASSERT_EQ(message->GetProps(tags.get(), 0, &count, after.out()), S_OK);
  // The source key stays the same across the save, while the change key must differ. Each
  // comparison assumes the before and after values have equal lengths.
  EXPECT_EQ(std::memcmp(before[0].Value.bin.lpb, after[0].Value.bin.lpb, before[0].Value.bin.cb), 0);
  EXPECT_NE(std::memcmp(before[1].Value.bin.lpb, after[1].Value.bin.lpb, before[1].Value.bin.cb), 0);
}

TEST_F(Messages, RecipientsAndBodyAreReadBack) {
  auto id = saved("IPM.Appointment");
  {
    Ref<IMessage> message(open(id));
    SPropValue first[3] = {textProp(PR_DISPLAY_NAME_A, "Ann"),
                           textProp(PR_EMAIL_ADDRESS_A, "ann@acme.example"),
                           longProp(PR_RECIPIENT_TYPE, MAPI_TO)};
    SPropValue second[2] = {textProp(PR_DISPLAY_NAME_A, "Bob"), longProp(PR_RECIPIENT_TRACKSTATUS, 3)};
    // Laid out like ADRLIST but with room for two entries, then passed through a cast.
    struct {
      ULONG cRows = 2;
      ADRENTRY aEntries[2];
    } list;
    // Each entry is {reserved, value count, values}. Bob has no recipient type, and Ann has no
    // track status.
    list.aEntries[0] = {0, 3, first};
    list.aEntries[1] = {0, 2, second};
    ASSERT_EQ(message->ModifyRecipients(0, reinterpret_cast<ADRLIST*>(&list)), S_OK);
    // 20000 UTF-16 units make 40000 bytes.
    std::u16string body(20000, u'x');
    SPropValue text = wideProp(PR_BODY_W, body.c_str());
    ASSERT_EQ(HrSetOneProp(message.get(), &text), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ref<IMessage> message(open(id, 0));
  Ref<IMAPITable> recipients;
  ASSERT_EQ(message->GetRecipientTable(0, recipients.out()), S_OK);
  SizedPropTagArray<2> columns;
  columns.aulPropTag[0] = PR_DISPLAY_NAME_W;
  columns.aulPropTag[1] = PR_RECIPIENT_TRACKSTATUS;
  ASSERT_EQ(recipients->SetColumns(columns.get(), 0), S_OK);
  Rows rows;
  ASSERT_EQ(recipients->QueryRows(10, 0, rows.out()), S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  EXPECT_EQ(std::u16string(rows->aRow[1].lpProps[0].Value.lpszW), u"Bob");
  EXPECT_EQ(rows->aRow[1].lpProps[1].Value.l, 3);
  // Ann was given no track status, so her cell is an error value.
  EXPECT_EQ(PROP_TYPE(rows->aRow[0].lpProps[1].ulPropTag), PT_ERROR);

  Ref<IStream> stream;
  ASSERT_EQ(message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, stream.unknown()), S_OK);
  std::vector<BYTE> buffer(32000);
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer.data(), 32000, &read), S_OK);
  // A 32000-byte read is filled completely, and Stat shows that the stream holds the whole
  // 40000-byte body.
  EXPECT_EQ(read, 32000u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize, 40000u);

  IUnknown* none = nullptr;
  // No subject was ever set on this message, so there is nothing to open as a stream.
  EXPECT_EQ(message->OpenProperty(PR_SUBJECT_W, &IID_IStream, 0, 0, &none), MAPI_E_NOT_FOUND);
  Ref<IMAPITable> attachments;
  ASSERT_EQ(message->GetAttachmentTable(0, attachments.out()), S_OK);
  // count starts at 9, so a call that leaves it untouched would fail the check.
  ULONG count = 9;
  ASSERT_EQ(attachments->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Messages, DeleteAndEmptyRemoveWhatTheyName) {
  auto a = saved("A");
  auto b = saved("B");
  SBinary ids[1] = {{static_cast<ULONG>(a.size()), a.data()}};
  ENTRYLIST list{1, ids};
  // Only A is named, so B must stay.
  ASSERT_EQ(_folder->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(contentCount(), 1u);
  IUnknown* gone = nullptr;
  EXPECT_EQ(_folder->OpenEntry(static_cast<ULONG>(a.size()), a.data(), nullptr, 0, nullptr, &gone),
            MAPI_E_NOT_FOUND);
  Ref<IMessage> hidden;
  ASSERT_EQ(_folder->CreateMessage(nullptr, MAPI_ASSOCIATED, hidden.out()), S_OK);
  ASSERT_EQ(hidden->SaveChanges(0), S_OK);
  // Without flags, EmptyFolder removes the normal messages but leaves the associated one, as the
  // associated contents table shows.
  ASSERT_EQ(_folder->EmptyFolder(0, nullptr, 0), S_OK);
  EXPECT_EQ(contentCount(), 0u);
  Ref<IMAPITable> associated;
  ASSERT_EQ(_folder->GetContentsTable(MAPI_ASSOCIATED, associated.out()), S_OK);
  ULONG count = 0;
  ASSERT_EQ(associated->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace mapi::test
