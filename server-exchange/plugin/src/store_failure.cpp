/*
 * Reports a mail-store failure to the user. Results that isStoreFailure accepts get a log line and
 * an error box over the given window, with texts chosen by the store and by whether the result
 * says it is damaged. Both texts load from the locale module recorded at sessionBegin, and a text
 * that fails to load is shown empty.
 */
#include "store_failure.h"

#include "kvn/string_ring.h"
#include "plugin_slots.h"
#include "qvexch/dialog_ids.h"
#include "qvexch/mapi_routines.h"
#include "qvlog/Log.h"
#include "ui/services.h"

namespace qvexch::plugin {

namespace {

// What went wrong, in words for the log.
const char* failureText(mapi::HRESULT hr) {
  // Only three results have their own words; any other store failure logs the general text.
  if (hr == mapi::MAPI_E_CORRUPT_STORE) return "The store is damaged.";
  if (hr == mapi::MAPI_E_NO_ACCESS) return "Access is denied.";
  if (hr == mapi::MAPI_E_NOT_ENOUGH_DISK) return "There is not enough space on the disk.";
  return "The store cannot be read or written on the disk.";
}

}  // namespace

bool reportStoreFailure(win::HWND parent, MailStore store, mapi::HRESULT hr) {
  // Other results return false with no log and no box.
  if (!isStoreFailure(hr)) return false;
  const bool damaged = hr == mapi::MAPI_E_CORRUPT_STORE;
  const char* name = "mailbox";
  // Mailbox texts are the default. For example, Directory with MAPI_E_CORRUPT_STORE logs
  // "directory" and shows kDirectoryDamagedText.
  unsigned text = damaged ? ids::kMailboxDamagedText : ids::kMailboxUnreadableText;
  if (store == MailStore::Profiles) {
    name = "profiles";
    text = damaged ? ids::kProfilesDamagedText : ids::kProfilesUnreadableText;
  } else if (store == MailStore::Directory) {
    name = "directory";
    text = damaged ? ids::kDirectoryDamagedText : ids::kDirectoryUnreadableText;
  }
  Log(qvlog::kLogFailure, "LM_2090\tThe mail store cannot be used.\tStore: %s\tHRESULT: %d\tError: %s", name,
      static_cast<int>(hr), failureText(hr));
  kvn::LocaleStrings strings(1024);
  const char16_t* message = strings.loadStringW(localeModule(), text);
  const char16_t* caption = strings.loadStringW(localeModule(), ids::kCaptionText);
  ui::messageBox(parent, message != nullptr ? message : u"", caption != nullptr ? caption : u"",
                 ui::MB_OK | ui::MB_ICONERROR);
  return true;
}

}  // namespace qvexch::plugin
