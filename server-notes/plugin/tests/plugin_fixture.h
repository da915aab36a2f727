// The plug-in loaded with dlopen, its call table, and a seeded data folder
// (Jane Doe's Account document on Mail1) whose session opens without a
// prompt: the registry names the server and the ID has no password.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvn/server_call_table.h"
#include "qvnotes/calendar_services.h"
#include "session_fixture.h"

namespace qvnotes::test {

class PluginFixture : public SessionFixture {
 public:
  using InstallCalendar = CalendarServices* (*)(CalendarServices*);
  static void* pluginHandle();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds the data folder with extra Account items, then opens the session
  // through slot 0.
  void beginSession(const std::string& extraAccountItems = "");
  // Seeds the data folder from a whole fixture text, then opens the session.
  void beginSessionWith(const std::string& fixtureJson);
  // Commits (slot 7) and reads an Account text straight from the database.
  std::string committedText(const char* item);
  std::string documentText(const char* item);
  // The entries of an Account text list (a text counts as one) as Notes
  // holds them: LMBCS bytes.
  std::vector<std::string> documentEntries(const char* item);
  // Replaces an Account text list by these LMBCS entries behind the
  // session's back.
  void setDocumentEntries(const char* item, const std::vector<std::string>& lmbcs);
  // The filter set as slot getFilters hands it.
  std::vector<std::uint8_t> filters();
  // Ends the session and begins a new one, which reads the Account anew.
  void reopen();

  static const kvn::ServerCallTable& table();
  static InstallCalendar installCalendar();

  notes::NOTEID _accountId = 0;
};

// The parent window and the locale loader the slots are handed.
inline const auto kParent = reinterpret_cast<win::HWND>(0x10);
inline win::HMODULE localeLoader(win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }

// `json` with its first `from` replaced by `to`; the test fails when the
// fixture text holds no `from`, so a changed fixture cannot pass unseeded.
std::string replacedIn(std::string json, const std::string& from, const std::string& to);

// Collects what a text callback receives.
int collectText(void* ctx, const char* text);
int collectBlob(void* ctx, const std::uint8_t* data, int length);

}  // namespace qvnotes::test
