// A server plug-in reduced to its call table. The slots do nothing but
// answer; 45 and 46 are the shared bodies every plug-in uses. Which slots
// the table carries is set with TestPluginSetShape before the entry point
// is called.
#include "kvn/directives.h"
#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"

namespace {

template <class Slot>
struct Stub;
// Stub matches only function-pointer slot types. Its call ignores the arguments and returns a
// value-initialized result, so every stubbed slot answers zero, false or null.
template <class R, class... Args>
struct Stub<R (*)(Args...)> {
  static R call(Args...) { return R{}; }
};
// fill points a slot at the stub for that slot's own pointer type, so one template covers every
// signature in the table.
template <class Slot>
void fill(Slot& slot) {
  slot = &Stub<Slot>::call;
}

// Each shape names the slots that QVSGetCallTable clears after filling the whole table;
// kFailingEntry instead makes the entry point report failure.
enum Shape : int {
  kFull = 0,
  kNoOverrideAddress = 1,
  kOnlyGetOverrideAddress = 2,
  kOnlySetOverrideAddress = 3,
  kNoKeySlots = 4,
  kNoRefreshSettings = 5,
  kFailingEntry = 6,
};

// Every QVSGetCallTable call reads this, so the shape set last applies to all later calls.
int g_shape = kFull;

void fillAll(kvn::ServerCallTable& t) {
  fill(t.sessionBegin);
  fill(t.sessionEnd);
  fill(t.pickFilterAddressesFirst);
  fill(t.pickFilterAddressesSecond);
  fill(t.showSettingsDialog);
  fill(t.refreshSettings);
  fill(t.getServerStatusRedirectFromSentItems);
  fill(t.commitSettings);
  fill(t.getITPolicy);
  fill(t.getPIN);
  fill(t.setPIN);
  fill(t.setPendingKey);
  fill(t.setKeys);
  fill(t.getKeys);
  fill(t.getKeyExpirationNotificationEnabled);
  fill(t.setKeyExpirationNotificationEnabled);
  fill(t.beginDeviceTransaction);
  fill(t.endDeviceTransaction);
  fill(t.getFilters);
  fill(t.setFilters);
  fill(t.getRedirectInboxOnly);
  fill(t.setRedirectInboxOnly);
  fill(t.enumerateFolders);
  fill(t.setFolderSelected);
  fill(t.getRedirectionEnabled);
  fill(t.setRedirectionEnabled);
  fill(t.getAutoSignature);
  fill(t.setAutoSignature);
  fill(t.getEmailAddress);
  fill(t.getOverrideAddress);
  fill(t.setOverrideAddress);
  fill(t.getRoutingInfo);
  fill(t.getServiceName);
  fill(t.setServiceName);
  fill(t.getSaveInSentItems);
  fill(t.setSaveInSentItems);
  fill(t.getAllowOTACalendarSync);
  fill(t.getNextCicalBlock);
  fill(t.initializeCalendar);
  fill(t.getSyncSentItemsCapable);
  fill(t.setEnableCalendarSync);
  fill(t.getEnableCalendarSync);
  fill(t.checkMailServerReady);
  fill(t.setServerStatusRedirectFromSentItems);
  fill(t.getStoredDeviceCapabilities);
  // These two point at the real getServerSettings and getDirectives rather than at stubs.
  t.getServerSettings = &kvn::getServerSettings;
  t.getDirectives = &kvn::getDirectives;
}

}  // namespace

// It is exported with C linkage and default visibility, so a test can find it by name and choose
// the shape before calling the entry point.
extern "C" __attribute__((visibility("default"))) void TestPluginSetShape(int shape) { g_shape = shape; }

extern "C" int QVSGetCallTable(kvn::ServerCallTable* table) {
  // A null table is refused with -1 before anything is written.
  if (table == nullptr) return -1;
  fillAll(*table);
  switch (g_shape) {
    case kNoOverrideAddress:
      table->getOverrideAddress = nullptr;
      table->setOverrideAddress = nullptr;
      break;
    case kOnlyGetOverrideAddress:
      table->setOverrideAddress = nullptr;
      break;
    case kOnlySetOverrideAddress:
      table->getOverrideAddress = nullptr;
      break;
    case kNoKeySlots:
      table->setKeys = nullptr;
      table->getKeys = nullptr;
      break;
    case kNoRefreshSettings:
      table->refreshSettings = nullptr;
      break;
    case kFailingEntry:
      // The table is already filled when this shape returns 1.
      return 1;
    default:
      break;
  }
  return 0;
}
