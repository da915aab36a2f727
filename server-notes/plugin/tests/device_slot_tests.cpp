/*
 * Tests the plug-in's device-transaction and calendar slots through the fixture's function table.
 * The device tests pass a capabilities record and an AES key to beginDeviceTransaction, then check
 * its return code, the logged capability messages, the committed hex text and the stored
 * capabilities. A callback counts its calls and keeps the delivered bytes. The calendar tests
 * install a fake calendar service whose context encodes each entry as its own index, so every
 * block and return code of getNextCicalBlock can be traced call by call.
 */
#include <string>
#include <vector>

#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "kvn/encrypt_key.h"
#include "kvn/tree_encoder.h"
#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

// A JSON fragment with a leading comma, appended to the session's data by beginSession; without it
// the device transaction returns 2 and delivers nothing.
constexpr const char* kRouting = R"(, {"name": "RoutingInfo", "type": "text", "value": "S12345"})";

struct Delivery {
  int calls = 0;
  std::vector<std::uint8_t> data;
};
// Each call overwrites the kept bytes, so only the last delivery survives; returning 0 reports
// success to the caller.
int receiveData(void* ctx, const std::uint8_t* data, int length) {
  auto* d = static_cast<Delivery*>(ctx);
  ++d->calls;
  d->data.assign(data, data + length);
  return 0;
}

class DeviceSlotTest : public PluginFixture {
 protected:
  kvn::EncryptKey key() {
    kvn::EncryptKey k;
    k.setType(kvn::EncryptKey::kAes);
    k.setText("K7");
    // Only the first three bytes are set and the other 29 are zero; setKey is given the full
    // length of 32.
    std::uint8_t bytes[32] = {1, 2, 3};
    k.setKey(32, bytes);
    return k;
  }
  kvn::DeviceCapabilitiesValues _caps;
  Delivery _delivery;
};

TEST_F(DeviceSlotTest, EmptyRoutingInfoEndsTheTransactionWithoutData) {
  beginSession();
  kvn::EncryptKey k = key();
  // No routing info: the transaction ends with 2 before the callback runs, so the call count stays
  // 0.
  EXPECT_EQ(table().beginDeviceTransaction(nullptr, &receiveData, &_delivery, &_caps, &k, false), 2);
  EXPECT_EQ(_delivery.calls, 0);
}

TEST_F(DeviceSlotTest, TransactionStoresTheCapabilitiesAndHandsOverTheDesktopData) {
  beginSession(kRouting);
  const std::uint8_t raw[] = {0x01, 0xAB, 0xFF};
  _caps.setRawData(raw, sizeof raw);
  kvn::EncryptKey k = key();
  ASSERT_EQ(table().beginDeviceTransaction("ignored", &receiveData, &_delivery, &_caps, &k, true), 0);
  EXPECT_EQ(_delivery.calls, 1);
  EXPECT_FALSE(_delivery.data.empty());
  std::string log = loggedText();
  EXPECT_NE(log.find("LM_0519\tDevice wants CMIME. CMIME enabled."), std::string::npos);
  EXPECT_NE(log.find("LM_0520\tDomino QVH allows ALP."), std::string::npos);
  EXPECT_NE(log.find("LM_0509\tDevice wants ALP. ALP enabled."), std::string::npos);
  // The capabilities are committed as lowercase hex of the raw bytes: 0x01, 0xAB, 0xFF give
  // "01abff".
  EXPECT_EQ(committedText("DeviceCapabilities"), "01abff");
  // An 8-byte buffer is room enough for the 3 raw bytes; length reports how many were written.
  std::vector<std::uint8_t> stored(8, 0);
  int length = 0;
  EXPECT_EQ(table().getStoredDeviceCapabilities(stored.data(), &length), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.begin() + length),
            std::vector<std::uint8_t>(raw, raw + sizeof raw));
}

TEST_F(DeviceSlotTest, DeviceRefusingCmimeAndAlpIsLoggedSo) {
  beginSession(kRouting);
  // A status of 1 for both flips the log lines that the default values produce in the previous
  // test.
  _caps.cmimeStatus = 1;
  _caps.alpStatus = 1;
  kvn::EncryptKey k = key();
  ASSERT_EQ(table().beginDeviceTransaction(nullptr, &receiveData, &_delivery, &_caps, &k, false), 0);
  std::string log = loggedText();
  EXPECT_NE(log.find("LM_0518\tDevice doesn't want CMIME. CMIME disabled."), std::string::npos);
  EXPECT_NE(log.find("LM_0508\tDevice doesn't want ALP. ALP disabled."), std::string::npos);
}

TEST_F(DeviceSlotTest, EndOfTransactionRecordsThePolicyDelivery) {
  beginSession();
  EXPECT_EQ(table().endDeviceTransaction(true), 0);
  // The profile number is read between NotesInitExtended and NotesTerm.
  notes::NotesInitExtended(0, nullptr);
  EXPECT_EQ(noteNumber(kProfilesPath, _accountId, "ITPolicyDeviceInjectionStatus"), 1.0);
  notes::NotesTerm();
}

// The calendar's bulk load as a double: a count of documents, each entry
// encoded as its index.
class FakeContext : public CalendarBulkLoadContext {
 public:
  bool isStarted() const override { return started; }
  int getDocumentCount() const override { return started ? count : 0; }
  // With a count of 0 this is true at once.
  bool isLastEntry() const override { return index >= count; }
  void reset() override {
    started = false;
    index = 0;
    ++resets;
  }
  bool started = false;
  int count = 0;
  int index = 0;
  int resets = 0;
};

class FakeCalendar : public CalendarServices {
 public:
  std::unique_ptr<CalendarBulkLoadContext> createContext() override {
    auto context = std::make_unique<FakeContext>();
    context->count = documents;
    last = context.get();
    return context;
  }
  bool startCalendarBulkLoad(CalendarBulkLoadContext& context, NotesSession&, std::int64_t, int) override {
    ++starts;
    static_cast<FakeContext&>(context).started = true;
    return true;
  }
  bool fillNextCalendarEntry(CalendarBulkLoadContext& context) override {
    auto& c = static_cast<FakeContext&>(context);
    // The pre-increment makes the indexes run 1..count, so 3 documents encode as 1, 2 and 3, and
    // the call after the last one returns false.
    return ++c.index <= c.count;
  }
  bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, CalendarBulkLoadContext& context,
                           std::uint8_t) override {
    // The index is truncated to one byte.
    return encoder->addU8(static_cast<std::uint8_t>(static_cast<FakeContext&>(context).index));
  }
  int documents = 0;
  int starts = 0;
  FakeContext* last = nullptr;
};

class CountingListener : public kvn::SilentUploadListener {
 public:
  void showUploadStatus() override { ++statusShown; }
  int statusShown = 0;
};

class CalendarSlotTest : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    // installCalendar returns a setter; the fake is installed here and cleared with nullptr after
    // the fixture's teardown.
    ASSERT_NE(installCalendar(), nullptr);
    installCalendar()(&_calendar);
  }
  void TearDown() override {
    PluginFixture::TearDown();
    installCalendar()(nullptr);
  }
  int next(std::vector<std::uint8_t>* block) {
    std::uint8_t* bytes = nullptr;
    // The initial length of -1 is never used for copying, because a null bytes pointer yields an
    // empty block.
    int length = -1;
    int result = table().getNextCicalBlock(&bytes, &length, &_caps, &_listener);
    block->assign(bytes, bytes + (bytes == nullptr ? 0 : length));
    return result;
  }
  FakeCalendar _calendar;
  CountingListener _listener;
  kvn::DeviceCapabilitiesValues _caps;
};

TEST_F(CalendarSlotTest, ThreeEntriesComeOneBlockPerCall) {
  _calendar.documents = 3;
  beginSession();
  EXPECT_EQ(table().initializeCalendar(30), 3);
  std::vector<std::uint8_t> block;
  EXPECT_EQ(next(&block), 0);
  EXPECT_EQ(block, std::vector<std::uint8_t>{1});
  EXPECT_EQ(next(&block), 0);
  EXPECT_EQ(block, std::vector<std::uint8_t>{2});
  // The third call returns 1 to mark the last block, and the listener's status is shown once at
  // that point.
  EXPECT_EQ(next(&block), 1);
  EXPECT_EQ(block, std::vector<std::uint8_t>{3});
  EXPECT_EQ(_listener.statusShown, 1);
  // The last block reset the load: the next call starts a new one.
  EXPECT_FALSE(_calendar.last->started);
  EXPECT_EQ(next(&block), 0);
  EXPECT_EQ(_listener.statusShown, 2);
}

TEST_F(CalendarSlotTest, AnEmptyWindowEndsTheLoadInsteadOfPromisingMore) {
  beginSession();
  EXPECT_EQ(table().initializeCalendar(30), 0);
  std::vector<std::uint8_t> block{9};
  // Zero documents: the first call returns 2 with no data and resets the context instead of
  // returning 0.
  EXPECT_EQ(next(&block), 2);
  EXPECT_TRUE(block.empty());
  EXPECT_FALSE(_calendar.last->started);
}

}  // namespace
}  // namespace qvnotes::test
