/*
 * Opens the session's default store and its address book, then shows MAPI's modal address dialog
 * with one destination well. Each chosen row's entry id goes to resolveSmtpAddress, which passes
 * the address or the name to the callback. The walk stops at the first non-zero result, which is
 * returned.
 */
#include "qvexch/address_picker.h"

#include <string>

#include "kvn/text_convert.h"
#include "qvexch/address_resolution.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"

namespace qvexch {

using namespace mapi;

namespace {

// The -1 length converts the terminator as well, so trailing NULs are trimmed to leave only the
// text.
std::string narrowOf(const char16_t* wide) {
  std::string narrow;
  kvn::wideToMultiByte(wide, -1, narrow, 0);
  while (!narrow.empty() && narrow.back() == '\0') narrow.pop_back();
  return narrow;
}

}  // namespace

int pickRecipients(IMAPISession* session, kvn::TextCallback callback, void* ctx, win::HWND parent,
                   const char16_t* caption, const char16_t* wellTitle) {
  if (callback == nullptr || parent == nullptr || caption == nullptr || wellTitle == nullptr) return -1;
  if (session == nullptr) return -2;
  MapiRef<IMsgStore> store;
  if (int r = openDefaultStore(session, store.out()); r != 0) return r;
  MapiRef<IAddrBook> book;
  if (FAILED(session->OpenAddressBook(reinterpret_cast<ULONG_PTR>(parent), nullptr, 0, book.out())))
    return -3;

  std::string captionText = narrowOf(caption);
  std::string wellText = narrowOf(wellTitle);
  // Points into wellText, which must live until Address returns.
  char* titles[] = {wellText.data()};
  ADRPARM parameters;
  parameters.ulFlags = DIALOG_MODAL | AB_RESOLVE;
  parameters.lpszCaption = captionText.data();
  parameters.cDestFields = 1;
  parameters.lppszDestTitles = titles;
  auto uiParam = reinterpret_cast<ULONG_PTR>(parent);
  MapiAddressList chosen;
  // A failed dialog and a cancel that returns no list both count as success with nothing chosen.
  if (FAILED(book->Address(&uiParam, &parameters, chosen.out())) || chosen.get() == nullptr) return 0;

  for (ULONG i = 0; i < chosen.get()->cRows; ++i) {
    const SRow& entry = chosen.get()->aRow[i];
    for (ULONG k = 0; k < entry.cValues; ++k) {
      const SPropValue& v = entry.lpProps[k];
      // Only the first non-empty entry id of a row is resolved; a row without one is skipped.
      if (v.ulPropTag != PR_ENTRYID || v.Value.bin.cb == 0 || v.Value.bin.lpb == nullptr) continue;
      if (int r = resolveSmtpAddress(book.get(), v.Value.bin.lpb, v.Value.bin.cb, callback, ctx); r != 0)
        return r;
      break;
    }
  }
  return 0;
}

}  // namespace qvexch
