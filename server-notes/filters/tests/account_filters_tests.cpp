// The codec straight on the Account document's summary buffer, where the
// room the caller gives can be set to the byte.
#include <cstring>
#include <string>
#include <vector>

#include "qvnotes/account_filters.h"
#include "session_fixture.h"

namespace qvnotes::test {
namespace {

// Fill byte for the run buffer: a byte at or past the given capacity that still holds this value
// shows the codec wrote nothing outside its room.
constexpr std::uint8_t kGuard = 0xEE;
// Extra guarded bytes after the capacity, so that a write just past the room lands in the buffer
// and is caught instead of going unseen.
constexpr std::size_t kSlack = 16;
// Version and default options, the blob's fixed start.
constexpr std::uint32_t kHeader = 14;

struct Load {
  std::uint32_t capacity = 0;
  bool complete = false;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> buffer;  // capacity plus guard bytes
};

class AccountFiltersTest : public SessionFixture {
 protected:
  // Runs the codec over the Account document with `capacity` bytes of room.
  Load load(std::uint32_t capacity) {
    Load out;
    out.capacity = capacity;
    out.buffer.assign(capacity + kSlack, kGuard);
    // Each load starts and ends its own runtime and database handle, so every case in a test runs
    // independently of the others.
    EXPECT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
    notes::DBHANDLE db = 0;
    EXPECT_EQ(notes::NSFDbOpen(kProfilesPath, &db), notes::NOERROR);
    auto visit = [](void* context, notes::SEARCH_MATCH*, notes::ITEM_TABLE* summary) -> notes::STATUS {
      auto* load = static_cast<Load*>(context);
      // Documents whose summary lacks the forward-by-default flag item are passed over, so only
      // the seeded Account document reaches the codec.
      if (!notes::NSFLocateSummaryValue(summary, kForwardByDefaultFlagItem, nullptr, nullptr, nullptr)) {
        return notes::NOERROR;
      }
      load->complete =
          accountFilterCodec().loadFilters(summary, load->buffer.data(), load->capacity, &load->length);
      return notes::NOERROR;
    };
    EXPECT_EQ(notes::NSFSearch(db, notes::NULLHANDLE, nullptr, notes::SEARCH_SUMMARY,
                               notes::NOTE_CLASS_DOCUMENT, nullptr, visit, &out, nullptr),
              notes::NOERROR);
    notes::NSFDbClose(db);
    notes::NotesTerm();
    return out;
  }
};

std::string textList(const char* name, const char* value) {
  return R"(, {"name": ")" + std::string(name) + R"(", "type": "textlist", "value": [")" + value + "\"]}";
}

TEST_F(AccountFiltersTest, RoomCheckHoldsAtExactCapacity) {
  std::string items = R"(, {"name": "ForwardToHandheldByDefaultFlag", "type": "text", "value": "1"},
                         {"name": "ForwardToHandheldByDefault", "type": "text", "value": "1"})";
  items += textList("FilterStatuses", "YES") + textList("FilterNames", "Rule") +
           textList("FilterFroms", "~") + textList("FilterSendTos", "~") + textList("FilterSubjects", "s") +
           textList("FilterBodies", "~") + textList("FilterRecipientTypes", "~") +
           textList("FilterImportances", "H") + textList("FilterMoodStamps", "~") +
           textList("FilterActions", "Fn");
  seed(sessionFixtureJson(accountItems(kUser, items)));

  // 4096 bytes is enough for the whole blob, so this run gives the reference bytes and the full
  // length.
  Load roomy = load(4096);
  ASSERT_TRUE(roomy.complete);
  const std::uint32_t whole = roomy.length;
  ASSERT_GT(whole, kHeader);
  const std::vector<std::uint8_t> expected(roomy.buffer.begin(), roomy.buffer.begin() + whole);

  struct Case {
    std::uint32_t capacity;
    bool complete;
    std::uint32_t length;
  };
  // With the whole length the codec completes; one byte short, it stops after the 14-byte header
  // and reports 14; at exactly 14 it writes the header only; at 13 it writes nothing and reports
  // 0.
  const Case cases[] = {
      {whole, true, whole}, {whole - 1, false, kHeader}, {kHeader, false, kHeader}, {kHeader - 1, false, 0}};
  for (const Case& c : cases) {
    Load run = load(c.capacity);
    EXPECT_EQ(run.complete, c.complete) << c.capacity;
    EXPECT_EQ(run.length, c.length) << c.capacity;
    // Whatever a short run wrote must match the start of the full run byte for byte.
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + run.length, run.buffer.begin()))
        << c.capacity;
    // Nothing past the room given.
    for (std::size_t i = c.capacity; i < run.buffer.size(); ++i) {
      ASSERT_EQ(run.buffer[i], kGuard) << "capacity " << c.capacity << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace qvnotes::test
