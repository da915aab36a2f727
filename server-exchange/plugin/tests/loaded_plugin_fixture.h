// QVServerExchange.dll loaded with dlopen, as the desktop program loads it,
// over the seeded MAPI data folder of ExchangeFixture. Each test loads its
// own copy of the module, so each starts as a new process would (no
// session, the first logon still to come).
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "CapturedLog.h"
#include "exchange_fixture.h"
#include "kvn/server_call_table.h"
#include "qvtest/event_limit.h"
#include "ui/test_driver.h"
#include "win/messages.h"
#include "win/module.h"

namespace qvexch::test {

inline const auto kParent = reinterpret_cast<win::HWND>(0x10);
inline win::HMODULE localeLoader(win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }

class ExchangePluginTest : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    qvlog::testing::clearLog();
    load(_root);
  }
  // The program started again over the same mailbox and registry: the
  // session ends and a new copy of the module is loaded (the old one stays
  // mapped, as below).
  void restartProgram() {
    if (_t.sessionEnd != nullptr) _t.sessionEnd(nullptr);
    _t = {};
    const std::filesystem::path folder = _root / ("run" + std::to_string(++_runs));
    std::filesystem::create_directories(folder);
    load(folder);
  }
  void TearDown() override {
    if (_t.sessionEnd != nullptr) _t.sessionEnd(nullptr);
    // The copy stays mapped: unloading would run its exit handlers twice
    // over a logger shared with the test.
    ExchangeFixture::TearDown();
  }

  void begin(const std::optional<std::string>& configProps, const std::string& calendarMessages = "") {
    seed(configProps, calendarMessages);
    ASSERT_EQ(_t.sessionBegin(kParent, &localeLoader, "Sent from my handheld"), 0);
  }
  // A user activated on the server, with extra properties.
  void beginActivated(const std::string& extra = "") {
    begin(std::string(R"("0x6015001E": "S1234")") + (extra.empty() ? "" : ", " + extra));
    ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  }

  void* _handle = nullptr;
  kvn::QVSGetCallTableFunction _entry = nullptr;
  kvn::ServerCallTable _t{};

 private:
  void load(const std::filesystem::path& folder) {
    const std::filesystem::path bin = std::filesystem::path(QVSERVEREXCHANGE_PATH).parent_path();
    std::filesystem::copy_file(QVSERVEREXCHANGE_PATH, folder / "QVServer.dll");
    std::filesystem::create_symlink(bin / "QVLogger.dll", folder / "QVLogger.dll");
    _handle = dlopen((folder / "QVServer.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(_handle, nullptr) << dlerror();
    _entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(_handle, kvn::kServerCallTableExport));
    ASSERT_EQ(kvn::acquireServerCallTable(_entry, &_t), 0);
  }
  int _runs = 0;
};

// The module with the real Exchange texts, a parent window and a test driver
// that answers its dialogs and message boxes.
class PluginUiTest : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    std::filesystem::copy_file(QVSERVEREXCHANGE_PATH, _root / "QVServer.dll");
    const std::filesystem::path bin = std::filesystem::path(QVSERVEREXCHANGE_PATH).parent_path();
    std::filesystem::create_symlink(bin / "QVLogger.dll", _root / "QVLogger.dll");
    _handle = dlopen((_root / "QVServer.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(_handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(_handle, kvn::kServerCallTableExport));
    ASSERT_EQ(kvn::acquireServerCallTable(entry, &_t), 0);
    sTexts = win::LoadLibraryA(QVI18NEXCHANGE_PATH);
    ASSERT_NE(sTexts, nullptr);
    _parent = win::CreateMessageWindow(
        [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
    _driver = std::make_unique<ui::TestDriver>();
    _driver->setStuckTimeout(qvtest::kLostEventLimitMs);
  }
  void TearDown() override {
    if (_t.sessionEnd != nullptr) _t.sessionEnd(nullptr);
    _driver.reset();
    win::DestroyWindow(_parent);
    win::FreeLibrary(sTexts);
    ExchangeFixture::TearDown();
  }

  // The locale loader the program hands the module: the real texts.
  static win::HMODULE realLocale(win::HMODULE) { return sTexts; }

  inline static win::HMODULE sTexts = nullptr;
  void* _handle = nullptr;
  kvn::ServerCallTable _t{};
  win::HWND _parent = nullptr;
  std::unique_ptr<ui::TestDriver> _driver;
};

}  // namespace qvexch::test
