// The connection manager follows a real qvhandheld coming and going.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "HandheldProcess.h"
#include "qvtest/event_limit.h"
#include "rapi/dccman.h"

namespace rapi {
namespace {

using qvhandheld::testing::HandheldProcess;

using qvtest::kLostEventLimit;

// Records connection events as characters: '+' for active, '-' for disconnection, '!' for error;
// every other notification is ignored. AddRef and Release only count, so the test can check that
// Advise takes one reference and Unadvise gives it back.
class RecordingSink final : public IDccManSink {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = this;
    return win::S_OK;
  }
  ULONG AddRef() override { return ++_references; }
  ULONG Release() override { return --_references; }
  HRESULT OnLogIpAddr(DWORD) override { return 0; }
  HRESULT OnLogTerminated() override { return 0; }
  HRESULT OnLogActive() override { return record('+'); }
  HRESULT OnLogInactive() override { return 0; }
  HRESULT OnLogAnswered() override { return 0; }
  HRESULT OnLogListen() override { return 0; }
  HRESULT OnLogDisconnection() override { return record('-'); }
  HRESULT OnLogError() override { return record('!'); }

  // Waits until the events seen so far are `expected`.
  bool waitFor(const std::string& expected) {
    std::unique_lock lock(_mutex);
    // Waits for an exact match, not a prefix: an extra or out-of-order event keeps the result
    // false until kLostEventLimit runs out.
    return _changed.wait_for(lock, kLostEventLimit, [&] { return _events == expected; });
  }
  std::string events() {
    std::lock_guard lock(_mutex);
    return _events;
  }
  int references() const { return _references; }

 private:
  // The lock is needed because the manager may notify from another thread; notify_all wakes
  // waitFor so it checks the string again.
  HRESULT record(char event) {
    std::lock_guard lock(_mutex);
    _events += event;
    _changed.notify_all();
    return 0;
  }
  std::mutex _mutex;
  std::condition_variable _changed;
  std::string _events;
  int _references = 0;
};

TEST(RapiDccMan, SinksHearTheHandheldComeAndGo) {
  HandheldProcess handheld;
  ::setenv("QV_HANDHELD_SOCKET", handheld.socketPath().c_str(), 1);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), win::S_OK);
  IDccMan* manager = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DccMan, nullptr, CLSCTX_INPROC_SERVER, IID_IDccMan,
                             reinterpret_cast<void**>(&manager)),
            win::S_OK);

  RecordingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(manager->Advise(&sink, &cookie), win::S_OK);
  EXPECT_EQ(sink.references(), 1);
  // The sink is advised before the handheld starts, so its first '+' comes from the handheld
  // appearing.
  ASSERT_TRUE(handheld.start());
  EXPECT_TRUE(sink.waitFor("+"));
  handheld.stop();
  EXPECT_TRUE(sink.waitFor("+-"));
  ASSERT_TRUE(handheld.start());
  EXPECT_TRUE(sink.waitFor("+-+")) << sink.events();

  // A sink advised while the handheld is there hears of it too.
  RecordingSink late;
  DWORD lateCookie = 0;
  ASSERT_EQ(manager->Advise(&late, &lateCookie), win::S_OK);
  EXPECT_TRUE(late.waitFor("+"));

  EXPECT_EQ(manager->Unadvise(cookie), win::S_OK);
  // A second Unadvise with a cookie already used is rejected with E_INVALIDARG.
  EXPECT_EQ(manager->Unadvise(cookie), win::E_INVALIDARG);
  EXPECT_EQ(sink.references(), 0);
  handheld.stop();
  EXPECT_TRUE(late.waitFor("+-"));
  EXPECT_EQ(sink.events(), "+-+");  // nothing after Unadvise
  EXPECT_EQ(manager->Unadvise(lateCookie), win::S_OK);
  manager->Release();
  CoUninitialize();
  ::unsetenv("QV_HANDHELD_SOCKET");
}

}  // namespace
}  // namespace rapi
