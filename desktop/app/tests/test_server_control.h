// The script of the test server plug-in (a shared library loaded by the
// program as "QVServer.dll"). The test reaches the plug-in's one control
// object through the export QVTestServerControl, after loading the same file
// itself, and sets it before the program calls the slots.
//
// Every slot records its name in `calls`, runs what `meanwhile` holds for its
// name and answers the next queued result for its name (`queued`), else its
// fixed result (`results`), else 0.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

namespace qvtest {

struct TestServerControl {
  // The table: the entry's result and the slots left null.
  int entryResult = 0;
  std::set<int> nullSlots;

  std::map<std::string, std::deque<int>> queued;
  std::map<std::string, int> results;
  std::vector<std::string> calls;
  // Runs on the caller's thread when the slot of its name is called, before
  // it answers: what happens meanwhile elsewhere (to the handheld).
  std::map<std::string, std::function<void()>> meanwhile;

  // Values the getters hand out.
  std::uint32_t pin = 0;
  std::uint8_t pinPolicy = 0;
  std::uint32_t pinSet = 0;
  std::string itPolicyText;
  std::string signature;
  std::vector<std::uint8_t> storedCapabilities;
  // Slot 13 hands out a current triple-DES key "0+G+1" (else no key) until
  // a commit has stored keys of slot 12.
  bool holdsCurrentKey = false;
  std::vector<std::uint8_t> filtersBlob;
  bool syncSentItemsCapable = true;
  bool redirectionEnabled = true;
  bool redirectionPolicy = false;
  bool signaturePolicy = false;
  bool keyExpiryNotification = false;
  bool inboxOnly = false;
  bool saveInSent = true;
  bool savePolicy = false;
  std::string ownAddress = "user@example.com";
  std::string overrideAddress;
  int redirectFromSentItems = 0;
  // Addresses the two pickers deliver.
  std::vector<std::string> pickedAddresses;

  // The mail folders of slot 22: parent -1 for the root.
  struct Folder {
    std::u16string name;
    int state = 1;
    int kind = 5;
    int parent = -1;
  };
  std::vector<Folder> folders;

  // What the setters received.
  std::vector<bool> redirectionEnabledSet;
  std::vector<std::string> signaturesSet;
  std::vector<bool> inboxOnlySet;
  std::vector<bool> saveInSentSet;
  std::vector<std::string> overrideAddressesSet;
  std::vector<bool> keyExpirySet;
  std::vector<std::pair<std::u16string, bool>> folderWrites;
  std::vector<int> redirectFromSentSet;
  std::u16string settingsNotice;
  bool allowOtaCalendar = true;

  // Slot 45: null unless set; with it the key algorithm can be chosen.
  bool hasServerSettings = false;
  std::uint16_t sbappdataCaps = 0;
  // Slot 16 builds real desktop data (one mail service with the key).
  std::string routingInfo = "user@example.com";
  // Slot 37 hands these out in order; the last one is marked last unless a
  // result is queued for "getNextCicalBlock".
  std::deque<std::vector<std::uint8_t>> calendarBlocks;
  int listenerCalls = 0;

  // The directives object of slot 46.
  std::array<bool, 8> permits{true, true, true, true, true, true, true, true};
  bool hasUserMessage = false;
  std::string userMessage;
  std::uint32_t language = 0xFFFFFFFFu;

  // What the program handed over.
  std::string defaultSignature;
  std::uint32_t injectedKeyType = 0;
  std::string injectedKeyId;
  bool calendarEnabled = false;
  std::vector<bool> transactionOutcomes;  // endDeviceTransaction's argument
  std::vector<int> calendarSyncSet;       // setEnableCalendarSync's argument
  std::vector<std::uint8_t> desktopData;  // what slot 16 handed to the program
  win::HWND sessionParent = nullptr;
  win::HWND endParent = nullptr;

  void reset() { *this = TestServerControl{}; }
  [[nodiscard]] int count(const std::string& slot) const {
    int n = 0;
    for (const auto& call : calls) n += call == slot ? 1 : 0;
    return n;
  }
  [[nodiscard]] bool called(const std::string& slot) const { return count(slot) > 0; }
};

using TestServerControlFunction = TestServerControl* (*)();
inline constexpr char kTestServerControlExport[] = "QVTestServerControl";

}  // namespace qvtest
