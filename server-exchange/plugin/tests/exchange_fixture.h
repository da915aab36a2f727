// A fresh MAPI data folder and registry folder per test, seeded from
// fixture JSON: Jane Doe's mailbox on EXCH1, her profile "Jane" (remembered
// as "ProfileName"), and optionally the configuration message with the
// given properties. The test reads the mailbox back through its own MAPI.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapi/mapi.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {

inline constexpr const char* kJaneDn = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";

class ExchangeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds the data folder. configProps: the JSON members of the
  // configuration message's "props" (none: no configuration folder);
  // calendarMessages: the calendar's messages as a JSON list's members.
  void seed(const std::optional<std::string>& configProps, const std::string& calendarMessages = "");
  // Seeds as seed(nullopt) does, with a second profile of Jane's named `name`.
  void seedWithAnotherProfile(const std::string& name);
  void setProfileName(const char* name);
  // The stored "ProfileName", or nullopt when missing.
  std::optional<std::string> profileName();

  // The configuration message's stored values (nullopt when missing).
  std::optional<std::string> storedText(mapi::ULONG tag);
  // A text setting as its wide form (PT_UNICODE), whatever the ANSI code page.
  std::optional<std::u16string> storedWideText(mapi::ULONG tag);
  std::optional<long> storedLong(mapi::ULONG tag);
  std::optional<std::vector<std::uint8_t>> storedBytes(mapi::ULONG tag);
  // A stored FILETIME as its 64-bit count of 100 ns since 1601.
  std::optional<std::uint64_t> storedFileTime(mapi::ULONG tag);
  // How many messages of that class the info folder holds (-1: no folder).
  int messagesOfClass(const char* messageClass);

  std::unique_ptr<win::testing::TempFolder> _folder;
  std::filesystem::path _root;

 private:
  mapi::IMessage* openConfig();
  mapi::IMAPIFolder* openInfoFolder();
};

// The handheld info folder through a MAPI session of its own, as another
// program on the desktop opens it: `use` runs with it, then the session ends.
void withInfoFolderElsewhere(const std::function<void(mapi::IMAPIFolder* info)>& use);

// Hex text of bytes ("0a1b").
std::string hexOf(const std::vector<std::uint8_t>& bytes);
// Little-endian helpers for building blobs.
void putLe32(std::vector<std::uint8_t>& b, std::uint32_t v);
[[nodiscard]] std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at);

// The clock the plug-in stamps with, as it reads it. A test reads it before
// and after the step that stamps and wants the stamp between the two
// readings, however long the step took.
// In 100 ns units since 1601 (a FILETIME's).
[[nodiscard]] std::uint64_t fileTimeNow();
// In whole seconds since 2000-01-01 UTC (the IT policy's), rounded down as
// the policy's stamp is.
[[nodiscard]] std::int64_t secondsSince2000Now();
// An IT-policy blob as the server stores it: the 44-byte header with the
// policy word, then section A (sent to the device), then section B (rules).
std::vector<std::uint8_t> policyBlob(std::uint32_t word, const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b);

int collectText(void* ctx, const char* text);
int collectBlob(void* ctx, const std::uint8_t* data, int length);

}  // namespace qvexch::test
