// A fresh MAPI data folder and registry per test, seeded from fixture JSON:
// Jane Doe (EXCH1, profile "Jane"), Ann Lee and Bob Brown in the directory,
// and the calendar messages and extra folders a test gives. The test holds
// Jane's session, store, root and calendar folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapi/mapi.h"
#include "qvexch/mapi_holders.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {

inline constexpr const char* kJaneDn = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";
inline constexpr const char* kAnnDn = "/o=Acme/ou=Site/cn=Recipients/cn=alee";
inline constexpr const char* kBobDn = "/o=Acme/ou=Site/cn=Recipients/cn=bbrown";

class ReaderFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds the mailbox: calendarMessages is the JSON list of the calendar's
  // messages (without brackets); extraFolders further folder objects.
  // janeSmtp: Jane's primary SMTP address.
  void seed(const std::string& calendarMessages, const std::string& extraFolders = "",
            const std::string& janeSmtp = "jane.doe@acme.example");
  // Logs on as Jane and opens the store, root and calendar.
  void logon();
  void writeRegistry(const std::string& hive, const std::string& text);

  // The messages of a folder path below the root ("QuorvelHandheldInfo/QuorvelCalSyncState"),
  // each as its requested columns; nullopt when the folder is missing.
  std::optional<std::vector<std::vector<mapi::SPropValue>>> rowsOf(const std::string& path,
                                                                   const std::vector<mapi::ULONG>& columns);

  std::unique_ptr<win::testing::TempFolder> _folder;
  std::filesystem::path _root;
  MapiRef<mapi::IMAPISession> _session;
  MapiRef<mapi::IMsgStore> _store;
  MapiRef<mapi::IMAPIFolder> _rootFolder;
  MapiRef<mapi::IMAPIFolder> _calendar;

 private:
  MapiRows _keep;  // rows handed out by rowsOf stay valid until the next call
  bool _initialised = false;
};

// The UTC time of "YYYY-MM-DDTHH:MM:SSZ" in seconds since 1970.
std::uint32_t utc(const char* text);

}  // namespace qvexch::test
