// The Remote API against a real qvhandheld.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "HandheldProcess.h"
#include "rapi/com.h"
#include "rapi/dccman.h"
#include "rapi/rapi.h"
#include "rapi/socket.h"
#include "win/error.h"

namespace rapi {
namespace {

using qvhandheld::testing::HandheldProcess;

// Points the stand-in at one handheld for the test's lifetime.
class RapiTest : public ::testing::Test {
 protected:
  // The profile goes to HandheldProcess: an empty JSON object by default, fault settings in
  // RapiInjectedReset.
  explicit RapiTest(const nlohmann::json& profile = nlohmann::json::object()) : _handheld(profile) {}
  // The socket variable is set before the handheld starts so the API finds this handheld's socket;
  // if it fails to start, its output is printed.
  void SetUp() override {
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
  }
  // CeRapiUninit runs even for tests that never initialised, with its result ignored, so no
  // session carries over into the next test.
  void TearDown() override {
    (void)CeRapiUninit();
    ::unsetenv("QV_HANDHELD_SOCKET");
  }

  struct Reply {
    HRESULT hr;
    std::vector<BYTE> bytes;
  };
  // Sends the packet to the ioctl entry and copies the output before LocalFree, so callers get an
  // owned vector; a null output with length 0 gives an empty vector.
  static Reply invoke(const std::vector<BYTE>& packet) {
    DWORD length = 0;
    BYTE* output = nullptr;
    HRESULT hr = CeRapiInvoke(u"QVSettings.cpl", u"ioctl", static_cast<DWORD>(packet.size()), packet.data(),
                              &length, &output, nullptr, 0);
    Reply reply{hr, std::vector<BYTE>(output, output + length)};
    LocalFree(output);
    return reply;
  }

  HandheldProcess _handheld;
};

// Checks the lookup order: the explicit variable before the runtime directory, and the runtime
// directory before the uid-named folder under /tmp.
TEST(RapiSocketPath, FollowsTheEnvironment) {
  struct Case {
    const char* socket;
    const char* runtime;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/h.sock", "/run/user/7", "/x/h.sock"},
      {nullptr, "/run/user/7", "/run/user/7/quorvel-handheld.sock"},
      {nullptr, nullptr, "/tmp/quorvel-" + std::to_string(::getuid()) + "/handheld.sock"},
  };
  // The cases overwrite or remove XDG_RUNTIME_DIR, so its value is saved and put back afterwards;
  // the socket variable is left unset.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string savedRuntime = runtime ? runtime : "";
  for (const auto& c : cases) {
    c.socket ? ::setenv("QV_HANDHELD_SOCKET", c.socket, 1) : ::unsetenv("QV_HANDHELD_SOCKET");
    c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(handheldSocketPath(), c.expected);
  }
  ::unsetenv("QV_HANDHELD_SOCKET");
  if (runtime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST(RapiWithoutHandheld, CallsFailCleanly) {
  ::setenv("QV_HANDHELD_SOCKET", "/nonexistent/handheld.sock", 1);
  // With no listener, init fails and later calls see the session as not initialised. length and
  // output start as 7 and a non-null pointer so the test can show that CeRapiInvoke cleared them.
  EXPECT_TRUE(win::FAILED(CeRapiInit()));
  DWORD length = 7;
  BYTE* output = reinterpret_cast<BYTE*>(1);
  BYTE input = 0;
  EXPECT_EQ(CeRapiInvoke(u"QVSettings.cpl", u"ioctl", 1, &input, &length, &output, nullptr, 0),
            CERAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(output, nullptr);
  EXPECT_FALSE(CeCreateProcess(u"QVSPDesktopLink.exe", u"x", nullptr, nullptr, 0, 0, nullptr, nullptr,
                               nullptr, nullptr));
  ::unsetenv("QV_HANDHELD_SOCKET");
}

TEST_F(RapiTest, InvokeAndLaunchReachTheHandheld) {
  ASSERT_EQ(CeRapiInit(), win::S_OK);
  auto reply = invoke({0x01, 0x01, 0x10, 0x00});
  EXPECT_EQ(reply.hr, win::S_OK);
  ASSERT_FALSE(reply.bytes.empty());
  EXPECT_EQ(reply.bytes[0], 0x10);  // a reply book

  // A rejected request fails, but its result must not be mistaken for a lost connection.
  auto refused = invoke({0x09, 0x00, 0x00});
  EXPECT_TRUE(win::FAILED(refused.hr));
  EXPECT_NE(refused.hr, RAPI_E_CONNECTION_RESET);

  // Only the first program name is accepted; the other launch fails with ERROR_FILE_NOT_FOUND, yet
  // the handheld's state lists two launches, so the refused one is recorded too.
  EXPECT_TRUE(CeCreateProcess(u"QVSPDesktopLink.exe", u"q5vn2kxm8tzyw0hj4rb", nullptr, nullptr, 0, 0, nullptr,
                              nullptr, nullptr, nullptr));
  EXPECT_FALSE(
      CeCreateProcess(u"Other.exe", u"", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(CeGetLastError(), win::ERROR_FILE_NOT_FOUND);
  auto launches = _handheld.state()["launches"];
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0]["token"], "q5vn2kxm8tzyw0hj4rb");
}

TEST_F(RapiTest, AHandheldThatGoesAwayResetsTheSession) {
  ASSERT_EQ(CeRapiInit(), win::S_OK);
  EXPECT_EQ(_handheld.stop(), 0);
  // Once the handheld has stopped, the call reports RAPI_E_CONNECTION_RESET.
  EXPECT_EQ(invoke({0x05, 0x00, 0x00}).hr, RAPI_E_CONNECTION_RESET);
  // The session stays broken until it is begun again.
  ASSERT_TRUE(_handheld.start());
  EXPECT_EQ(invoke({0x05, 0x00, 0x00}).hr, RAPI_E_CONNECTION_RESET);
  // A fresh CeRapiInit against the restarted handheld makes calls work again.
  ASSERT_EQ(CeRapiInit(), win::S_OK);
  EXPECT_NE(invoke({0x01, 0x01, 0x10, 0x00}).hr, RAPI_E_CONNECTION_RESET);
}

class RapiInjectedReset : public RapiTest {
 protected:
  // With this profile the handheld keeps running but cuts off the first invocation, as the test
  // below expects.
  RapiInjectedReset() : RapiTest(nlohmann::json{{"faults", {{"failInvocations", 1}}}}) {}
};

TEST_F(RapiInjectedReset, OnlyTheFailedCallIsLost) {
  ASSERT_EQ(CeRapiInit(), win::S_OK);
  EXPECT_EQ(invoke({0x01, 0x01, 0x10, 0x00}).hr, RAPI_E_CONNECTION_RESET);
  ASSERT_EQ(CeRapiInit(), win::S_OK);
  EXPECT_EQ(invoke({0x01, 0x01, 0x10, 0x00}).hr, win::S_OK);
}

// Creating before CoInitializeEx fails, and a second init on the same thread gives S_FALSE and
// needs its own CoUninitialize. An unknown class gives REGDB_E_CLASSNOTREG, and an unsupported
// interface gives E_NOINTERFACE with the out pointer left null.
TEST(RapiCom, ActivationRules) {
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DccMan, nullptr, CLSCTX_INPROC_SERVER, IID_IDccMan, &object),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), win::S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), win::S_FALSE);
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IDccMan, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_DccMan, nullptr, CLSCTX_INPROC_SERVER, IID_IDccManSink, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(CoCreateInstance(CLSID_DccMan, nullptr, CLSCTX_INPROC_SERVER, IID_IDccMan, &object), win::S_OK);
  static_cast<IDccMan*>(object)->Release();
  CoUninitialize();
}

}  // namespace
}  // namespace rapi
