// A MAPI data folder with Jane's and Bob's profiles and a small directory,
// a registry folder, the Exchange texts module and a test driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "mapi/fixture.h"
#include "mapi/mapi.h"
#include "mapi/testing.h"
#include "qvtest/event_limit.h"
#include "ui/test_driver.h"
#include "win/messages.h"
#include "win/module.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {

class DialogsFixture : public ::testing::Test {
 protected:
  // The registry and MAPI data folders are set in the environment before MAPIInitialize, so both
  // read this test's own temp folder.
  void SetUp() override {
    _temp = std::make_unique<win::testing::TempFolder>("qv-exch-dialogs");
    std::filesystem::create_directories(_temp->path() / "registry");
    setenv("QV_REGISTRY_DIR", (_temp->path() / "registry").c_str(), 1);
    setenv("QV_MAPI_DATA", (_temp->path() / "mapi").c_str(), 1);
    // The Exchange texts module, whose path comes from the build.
    _locale = win::LoadLibraryA(QVI18NEXCHANGE_PATH);
    ASSERT_NE(_locale, nullptr);
    // A message window that answers every message with 0 serves as the dialogs' parent.
    _parent = win::CreateMessageWindow(
        [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
    _driver = std::make_unique<ui::TestDriver>();
    // Bounds a stuck dialog by the shared lost-event limit.
    _driver->setStuckTimeout(qvtest::kLostEventLimitMs);
    ASSERT_EQ(mapi::MAPIInitialize(nullptr), mapi::S_OK);
  }
  void TearDown() override {
    // The address picker and injected faults are reset so that neither reaches the next test.
    mapi::testing::setAddressPicker({});
    mapi::testing::clearFaults();
    mapi::MAPIUninitialize();
    _driver.reset();
    win::DestroyWindow(_parent);
    win::FreeLibrary(_locale);
  }

  // Writes the directory and the given profiles into the temp MAPI folder, so it must run after
  // SetUp. Jane's and Cy's upper-case SMTP proxies are their primary addresses, while Bob's only
  // SMTP proxy is lower-case.
  void seed(const std::string& profiles) {
    std::string json = std::string(R"({"kind": "mapi",
      "users": [
        {"dn": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "name": "Jane Doe", "server": "EXCH1", "mailbox": "jdoe",
         "proxies": ["smtp:jd@acme.example", "SMTP:jane.doe@acme.example"]},
        {"dn": "/o=Acme/ou=Site/cn=Recipients/cn=bob", "name": "Bob Roe", "server": "EXCH1",
         "proxies": ["smtp:bob@acme.example", "X400:c=US;a= ;p=Acme;s=Roe"]},
        {"dn": "/o=Acme/ou=Site/cn=Recipients/cn=cy", "name": "Cy Poe", "server": "EXCH1",
         "proxies": ["SMTP:cy@acme.example"]}],
      "profiles": [)") +
                       profiles + R"(],
      "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe"}]})";
    std::string error;
    ASSERT_TRUE(mapi::fixture::loadFixture(json, _temp->path() / "mapi", &error)) << error;
  }
  // Every profile logs on as Jane's directory user on EXCH1; only its name and default flag vary.
  static std::string profile(const char* name, bool isDefault) {
    return std::string(R"({"name": ")") + name + R"(", "default": )" + (isDefault ? "true" : "false") +
           R"(, "user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "server": "EXCH1"})";
  }

  std::unique_ptr<win::testing::TempFolder> _temp;
  win::HMODULE _locale = nullptr;
  win::HWND _parent = nullptr;
  std::unique_ptr<ui::TestDriver> _driver;
};

}  // namespace qvexch::test
