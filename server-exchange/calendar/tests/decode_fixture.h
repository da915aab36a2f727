// Shared set-up of the time-zone, recurrence and address tests: a fresh MAPI
// data folder and registry folder per test, a mailbox seeded from fixture
// JSON, and the diagnostic channel's lines captured from the process logger.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvn/debug_logger.h"
#include "mapi/fixture.h"
#include "mapi/mapi.h"
#include "mapi/testing.h"
#include "qvexch/mapi_holders.h"
#include "win/codepage.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {

inline constexpr const char* kJaneDn = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";

// One diagnostic line: level, message number and text.
struct DiagLine {
  int level = 0;
  unsigned code = 0;
  std::string text;
};

// Runs the process's diagnostic logger without outputs while it lives, so
// the lines the code under test writes stay in its queue to be read.
class DiagCapture {
 public:
  DiagCapture() {
    auto& logger = kvn::debugLogger();
    logger.settings().eventLogEnabled = false;
    logger.settings().debugLogEnabled = false;
    logger.setQueueEverything(true);
    logger.openOutputs();
  }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;
  ~DiagCapture() {
    (void)lines();
    kvn::debugLogger().closeOutputs();
    kvn::debugLogger().setQueueEverything(false);
  }
  // The lines queued since the last call.
  std::vector<DiagLine> lines() {
    std::vector<DiagLine> out;
    auto& queue = kvn::debugLogger().queue();
    while (kvn::LogEvent* event = queue.take()) {
      out.push_back({event->level, event->code, win::ToNarrow(event->view(), win::CP_UTF8).value_or("")});
      queue.release(event);
    }
    return out;
  }
  // The texts only.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (DiagLine& line : lines()) out.push_back(std::move(line.text));
    return out;
  }
};

// A MAPI data folder with Jane's mailbox and profile, plus whatever a test
// adds as fixture JSON; a registry folder of its own.
class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder = std::make_unique<win::testing::TempFolder>("qv-exch-decode");
    std::filesystem::create_directories(_folder->path() / "mapi");
    std::filesystem::create_directories(_folder->path() / "registry");
    ::setenv("QV_MAPI_DATA", (_folder->path() / "mapi").c_str(), 1);
    _previousRegistry = ::getenv("QV_REGISTRY_DIR") ? ::getenv("QV_REGISTRY_DIR") : "";
    ::setenv("QV_REGISTRY_DIR", (_folder->path() / "registry").c_str(), 1);
    win::registryDropCache();
    ASSERT_EQ(mapi::MAPIInitialize(nullptr), mapi::S_OK);
  }

  void TearDown() override {
    _store.reset();
    _book.reset();
    _session.reset();
    mapi::testing::clearFaults();
    mapi::MAPIUninitialize();
    ::setenv("QV_REGISTRY_DIR", _previousRegistry.c_str(), 1);
    win::registryDropCache();
    _folder.reset();
  }

  // Loads the users, Jane's profile and her mailbox with `calendar` (a JSON
  // array of messages) in its Calendar folder, then logs on.
  void seed(const std::string& calendar = "[]", const std::string& moreUsers = "") {
    const std::string json = R"({"kind": "mapi",
      "users": [{"dn": ")" + std::string(kJaneDn) +
                             R"(", "name": "Jane Doe", "server": "EXCH1",
                 "proxies": ["smtp:jd@acme.example", "SMTP:jane.doe@acme.example", "X400:c=US;a= ;p=Acme;s=Doe"],
                 "mailbox": "jdoe"})" +
                             moreUsers + R"(],
      "profiles": [{"name": "Jane", "default": true, "user": ")" +
                             std::string(kJaneDn) + R"(", "server": "EXCH1"}],
      "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe",
                     "folders": [{"path": "Top of Information Store/Calendar", "messages": )" +
                             calendar + "}]}]}";
    std::string error;
    ASSERT_TRUE(mapi::fixture::loadFixture(json, _folder->path() / "mapi", &error)) << error;
    ASSERT_EQ(mapi::MAPILogonEx(0, "Jane", nullptr,
                                mapi::MAPI_EXTENDED | mapi::MAPI_NEW_SESSION | mapi::MAPI_EXPLICIT_PROFILE,
                                _session.out()),
              mapi::S_OK);
    ASSERT_EQ(_session->OpenAddressBook(0, nullptr, mapi::AB_NO_DIALOG, _book.out()), mapi::S_OK);
    openStore();
  }

  // The user's address-book entry id for a distinguished name: the
  // identity's 20-byte head followed by the name.
  std::vector<mapi::BYTE> entryIdOf(const std::string& dn) {
    mapi::ULONG size = 0;
    MapiBuffer<mapi::BYTE> identity;
    EXPECT_EQ(_session->QueryIdentity(&size, identity.out()), mapi::S_OK);
    std::vector<mapi::BYTE> id(20 + dn.size());
    if (size < 20 || !identity) return id;
    std::memcpy(id.data(), identity.get(), 20);
    std::memcpy(id.data() + 20, dn.data(), dn.size());
    return id;
  }

  // The calendar message with that subject, opened for writing.
  mapi::IMessage* appointment(const std::u16string& subject);
  // The store's tag of an appointment property (PSETID_Appointment) of that type.
  mapi::ULONG appointmentTag(mapi::LONG id, mapi::ULONG type);

  std::unique_ptr<win::testing::TempFolder> _folder;
  std::string _previousRegistry;
  MapiRef<mapi::IMAPISession> _session;
  MapiRef<mapi::IAddrBook> _book;
  MapiRef<mapi::IMsgStore> _store;

 private:
  void openStore();
};

}  // namespace qvexch::test
