// The stream copy (limits, short reads), the binary copy, the root folder
// and the error record.
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode_fixture.h"
#include "qvexch/mapi_utilities.h"

namespace qvexch::test {
namespace {

using namespace mapi;

// A stream over bytes that hands out at most `chunk` bytes per read, as a
// remote store's stream may; it records what each read asked for.
class ChunkedStream final : public IStream {
 public:
  ChunkedStream(std::size_t size, ULONG chunk) : _bytes(size), _chunk(chunk) {
    for (std::size_t i = 0; i < size; ++i) _bytes[i] = static_cast<BYTE>(i * 7);
  }
  HRESULT QueryInterface(const win::IID&, void**) override { return MAPI_E_INTERFACE_NOT_SUPPORTED; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    asked.push_back(size);
    const ULONG n = std::min<ULONG>({size, _chunk, static_cast<ULONG>(_bytes.size() - _at)});
    if (n > 0) std::memcpy(buffer, _bytes.data() + _at, n);
    _at += n;
    *read = n;
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Seek(std::int64_t, DWORD, std::uint64_t*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }

  std::vector<ULONG> asked;
  const std::vector<BYTE>& bytes() const { return _bytes; }

 private:
  std::vector<BYTE> _bytes;
  std::size_t _at = 0;
  ULONG _chunk;
};

TEST(CopyStreamToBuffer, StopsAtTheLimitOrTheEndOfTheStream) {
  struct Case {
    std::size_t streamSize;
    ULONG chunk;
    ULONG limit;
    int copied;
  };
  const Case cases[] = {
      {40000, 40000, 32000, 32000},  // one read of the whole limit
      {10, 40000, 32000, 10},        // a short stream ends the copy
      {0, 40000, 32000, 0},          // an empty one copies nothing
      {40000, 40000, 100, 100},      // a small limit is one small read
  };
  for (const Case& c : cases) {
    ChunkedStream stream(c.streamSize, c.chunk);
    kvn::Buffer buffer;
    EXPECT_TRUE(CopyStreamToBuffer(&stream, buffer, c.limit)) << c.streamSize << "/" << c.limit;
    ASSERT_EQ(buffer.size(), c.copied) << c.streamSize << "/" << c.limit;
    EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + c.copied, stream.bytes().data()));
  }
}

TEST(CopyStreamToBuffer, ShortReadsNeverTakeTheCopyPastItsLimit) {
  // Reads of 10000 bytes: after three of them only 2000 are left to ask for.
  ChunkedStream stream(100000, 10000);
  kvn::Buffer buffer;
  ASSERT_TRUE(CopyStreamToBuffer(&stream, buffer, 32000));
  EXPECT_EQ(buffer.size(), 32000);
  EXPECT_EQ(stream.asked, (std::vector<ULONG>{32000, 22000, 12000, 2000}));
}

TEST(CopyStreamToBuffer, AppendsToWhatTheBufferHolds) {
  ChunkedStream stream(5, 5);
  kvn::Buffer buffer;
  ASSERT_EQ(buffer.write("ab", 2), 2);
  ASSERT_TRUE(CopyStreamToBuffer(&stream, buffer, 32000));
  EXPECT_EQ(buffer.size(), 7);
  EXPECT_FALSE(CopyStreamToBuffer(nullptr, buffer, 32000));
}

TEST(CopyBinaryValue, CopiesUnderTheParentOrAlone) {
  BYTE bytes[3] = {1, 2, 3};
  const SBinary source{3, bytes};

  SBinary alone;
  ASSERT_EQ(copyBinaryValue(&alone, source, nullptr), S_OK);
  ASSERT_EQ(alone.cb, 3u);
  EXPECT_NE(alone.lpb, bytes);
  EXPECT_EQ(std::memcmp(alone.lpb, bytes, 3), 0);
  MAPIFreeBuffer(alone.lpb);

  void* parent = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &parent), S_OK);
  SBinary linked;
  ASSERT_EQ(copyBinaryValue(&linked, source, parent), S_OK);
  EXPECT_EQ(std::memcmp(linked.lpb, bytes, 3), 0);
  MAPIFreeBuffer(parent);  // frees the linked copy with it

  SBinary empty{7, bytes};
  EXPECT_EQ(copyBinaryValue(&empty, SBinary{0, nullptr}, nullptr), S_OK);
  EXPECT_EQ(empty.cb, 0u);
  EXPECT_EQ(empty.lpb, nullptr);
}

class RootFolder : public DecodeTest {};

TEST_F(RootFolder, OpensForWritingOrLogsTheStoresError) {
  seed();
  MapiRef<IMAPIFolder> root(openStoreRootFolder(_store.get()));
  ASSERT_TRUE(root);
  MapiBuffer<SPropValue> calendar;
  EXPECT_EQ(HrGetOneProp(root.get(), PR_IPM_APPOINTMENT_ENTRYID, calendar.out()), S_OK);

  DiagCapture diag;
  mapi::testing::injectFault("IMsgStore::OpenEntry", MAPI_E_NO_ACCESS);
  EXPECT_EQ(openStoreRootFolder(_store.get()), nullptr);
  const auto lines = diag.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].code, 22u);
  EXPECT_EQ(lines[0].text, "IDE_20116");
}

TEST(LogMapiError, WritesASuccessfulRecordAndAlwaysFreesIt) {
  DiagCapture diag;
  MAPIERROR* record = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void**>(&record)), S_OK);
  *record = MAPIERROR{};
  char text[] = "store offline";
  record->lpszError = text;
  record->ulLowLevelError = 1234;
  logMapiError(S_OK, &record);
  EXPECT_EQ(record, nullptr);
  const auto lines = diag.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 74u);
  EXPECT_NE(lines[0].text.find("store offline"), std::string::npos);

  ASSERT_EQ(MAPIAllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void**>(&record)), S_OK);
  *record = MAPIERROR{};
  logMapiError(MAPI_E_CALL_FAILED, &record);  // no line for a failed GetLastError
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(diag.lines().empty());
}

}  // namespace
}  // namespace qvexch::test
