/*
 * Replaces the session's filter codec, folder store and calendar services with counting fakes, to
 * follow data through those seams. SeamsTest installs the filter and folder fakes before each
 * test; the calendar test installs its own services and restores the previous ones. The codec
 * loads the filter blob at open, and commitAccountDocument writes it back; the dirty mark stays
 * set until a save succeeds. A commit whose Account note changes elsewhere mid-save is retried,
 * and if the note keeps changing the commit fails without storing anything. The folder tree and
 * calendar context are each made once on first use and destroyed when the session closes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kvn/folder_node.h"
#include "notes/errors.h"
#include "session_fixture.h"

namespace qvnotes::test {
namespace {

// Keeps the blob in one number item (its length) and hands out a fixed set.
class FakeFilters : public FilterCodec {
 public:
  // Whatever the session passes, the codec fills 20 bytes with 0x42 and reports length 20 only if
  // the capacity allows it.
  bool loadFilters(const void* summary, std::uint8_t* blob, std::uint32_t capacity,
                   std::uint32_t* length) override {
    ++loads;
    sawSummary = summary != nullptr;
    std::memset(blob, 0x42, 20);
    *length = capacity >= 20 ? 20 : 0;
    return true;
  }
  int saveFilters(const UserSettings& settings, notes::NOTEHANDLE note) override {
    // A set saveResult fails before the note is touched; otherwise whileSaving runs first, and
    // then only the blob's length is stored, which is what the tests read back.
    if (saveResult != 0) return saveResult;
    if (whileSaving) whileSaving();
    notes::NUMBER length = settings.blobLength();
    notes::NSFItemSetNumber(note, "FilterBlobLength", &length);
    return 0;
  }
  int loads = 0;
  bool sawSummary = false;
  int saveResult = 0;
  std::function<void()> whileSaving;  // runs while the Account note is open for a commit
};

class FakeFolders : public FolderStore {
 public:
  int loadFolderTree(NotesSession&, kvn::FolderNode** root) override {
    ++builds;
    *root = new kvn::FolderNode();
    return 0;
  }
  int saveFolderSelection(NotesSession&, kvn::FolderNode* root) override {
    ++saves;
    // A null root gives 17, distinct from saveResult's default of 0.
    return root != nullptr ? saveResult : 17;
  }
  void destroyFolderTree(kvn::FolderNode* root) override {
    ++destroyed;
    delete root;
  }
  int builds = 0, saves = 0, destroyed = 0, saveResult = 0;
};

class FakeContext : public CalendarBulkLoadContext {
 public:
  explicit FakeContext(int* destroyed) : _destroyed(destroyed) {}
  // The counter lets the calendar test see the session destroy its context.
  ~FakeContext() override { ++*_destroyed; }
  bool isStarted() const override { return started; }
  int getDocumentCount() const override { return 0; }
  bool isLastEntry() const override { return true; }
  void reset() override { started = false; }
  bool started = false;

 private:
  int* _destroyed;
};

class FakeCalendar : public CalendarServices {
 public:
  std::unique_ptr<CalendarBulkLoadContext> createContext() override {
    ++created;
    return std::make_unique<FakeContext>(&destroyed);
  }
  bool startCalendarBulkLoad(CalendarBulkLoadContext& context, NotesSession&, std::int64_t, int) override {
    // The cast holds because createContext here only makes FakeContext.
    static_cast<FakeContext&>(context).started = true;
    return true;
  }
  // Filling and encoding report no entries, so only context creation and start are exercised.
  bool fillNextCalendarEntry(CalendarBulkLoadContext&) override { return false; }
  bool encodeCalendarEntry(kvn::TREE_ENCODER*, CalendarBulkLoadContext&, std::uint8_t) override {
    return false;
  }
  int created = 0, destroyed = 0;
};

class SeamsTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SessionSeams seams;
    seams.filters = &_filters;
    seams.folders = &_folders;
    // Installed after the fixture's own SetUp, so every test in this suite runs with the filter
    // and folder fakes.
    installSessionSeams(seams);
  }
  FakeFilters _filters;
  FakeFolders _folders;
};

TEST_F(SeamsTest, FilterBlobTravelsThroughTheCodec) {
  seedDefault();
  NotesSession* session = openProfile();
  EXPECT_TRUE(_filters.sawSummary);
  std::vector<std::uint8_t> blob(64);
  // Open loaded the codec's 20 bytes, and a fresh load leaves the blob mark clean.
  ASSERT_EQ(session->getSettingsBlob(blob.data(), 64), 20u);
  EXPECT_EQ(blob[19], 0x42);
  EXPECT_FALSE(session->settings().isDirty(kMarkFilterBlob));

  const std::uint8_t changed[] = {1, 2, 3};
  session->setSettingsBlob(changed, 3);
  // With the codec failing, the commit returns its error and the blob stays marked dirty.
  _filters.saveResult = kProfilesNoAccess;
  EXPECT_EQ(session->commitAccountDocument(nullptr), kProfilesNoAccess);
  EXPECT_TRUE(session->settings().isDirty(kMarkFilterBlob));
  _filters.saveResult = 0;
  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  EXPECT_EQ(noteNumber(kProfilesPath, session->accountNoteId(), "FilterBlobLength"), 3.0);
  EXPECT_FALSE(session->settings().isDirty(kMarkFilterBlob));
}

TEST_F(SeamsTest, AnAccountDocumentSavedElsewhereDuringACommitKeepsBothChanges) {
  seedDefault();
  NotesSession* session = openProfile();
  const notes::NOTEID id = session->accountNoteId();
  const std::uint8_t blob[] = {1, 2, 3};
  session->setTextSetting("PIN", "2A3B4C5D");
  session->setSettingsBlob(blob, 3);
  // Another program saves the document between the commit's open and its save.
  int writes = 0;
  _filters.whileSaving = [&] {
    // Only the first save writes elsewhere, so the retried commit succeeds; writes reaching 2
    // shows the codec ran once per attempt.
    if (writes++ == 0) setNoteText(kProfilesPath, id, "ServerSettings", "changed elsewhere");
  };
  clearLog();
  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(noteText(kProfilesPath, id, "ServerSettings"), "changed elsewhere");
  EXPECT_EQ(accountText("PIN"), "2A3B4C5D");
  EXPECT_EQ(noteNumber(kProfilesPath, id, "FilterBlobLength"), 3.0);
  EXPECT_FALSE(session->settings().isDirty(kMarkFilterBlob));
  const std::string log = loggedText();
  EXPECT_NE(log.find("LM_0449"), std::string::npos) << log;
  EXPECT_EQ(log.find("COMMIT PROPERTY: PIN"), log.rfind("COMMIT PROPERTY: PIN")) << "logged once";

  // Saved elsewhere again during the second try: reported, nothing of this
  // commit stored and its values still waiting to be saved.
  session->setTextSetting("PIN", "99999999");
  session->setSettingsBlob(blob, 2);
  // Every save now changes the note; writes going from 2 to 4 shows two attempts before the commit
  // gives up with kNotesFailure, leaving the earlier PIN and blob length stored.
  _filters.whileSaving = [&] { setNoteText(kProfilesPath, id, "ServerSettings", std::to_string(++writes)); };
  EXPECT_EQ(session->commitAccountDocument(nullptr), kNotesFailure);
  EXPECT_EQ(accountText("PIN"), "2A3B4C5D");
  EXPECT_EQ(noteNumber(kProfilesPath, id, "FilterBlobLength"), 3.0);
  EXPECT_EQ(noteText(kProfilesPath, id, "ServerSettings"), "4");
  EXPECT_TRUE(session->settings().isDirty(kMarkFilterBlob));
}

TEST_F(SeamsTest, FolderTreeIsBuiltOnceSavedByCommitsAndDestroyedWithTheSession) {
  seedDefault();
  NotesSession* session = openProfile();
  EXPECT_EQ(session->getFolderList(), nullptr);
  // Before loadFolderList there is no tree, and commitFolderList returns 0 without calling the
  // store.
  EXPECT_EQ(session->commitFolderList(), 0);
  EXPECT_EQ(_folders.saves, 0);
  ASSERT_EQ(session->loadFolderList(), 0);
  // A second load reuses the tree, so builds stays at 1.
  ASSERT_EQ(session->loadFolderList(), 0);
  EXPECT_EQ(_folders.builds, 1);
  EXPECT_NE(session->getFolderList(), nullptr);
  _folders.saveResult = kStateDatabaseFailed;
  // The commit passes on the folder store's error.
  EXPECT_EQ(session->commitAccountDocument(nullptr), kStateDatabaseFailed);
  closeNotesSession();
  EXPECT_EQ(_folders.destroyed, 1);
}

TEST_F(SeamsTest, CalendarContextIsMadeOnFirstUseAndDestroyedWithTheSession) {
  seedDefault();
  NotesSession* session = openProfile();
  EXPECT_EQ(getCalendarBulkLoadContext(*session), nullptr);  // no calendar installed

  FakeCalendar calendar;
  // installCalendarServices returns the previous services, which are restored at the end so later
  // tests run without the fake.
  CalendarServices* previous = installCalendarServices(&calendar);
  CalendarBulkLoadContext* context = getCalendarBulkLoadContext(*session);
  ASSERT_NE(context, nullptr);
  // A second call returns the same context instead of making another.
  EXPECT_EQ(getCalendarBulkLoadContext(*session), context);
  EXPECT_FALSE(context->isStarted());
  EXPECT_TRUE(calendarServices()->startCalendarBulkLoad(*context, *session, 0, 0));
  EXPECT_TRUE(context->isStarted());
  closeNotesSession();
  EXPECT_EQ(calendar.created, 1);
  EXPECT_EQ(calendar.destroyed, 1);
  installCalendarServices(previous);
}

}  // namespace
}  // namespace qvnotes::test
