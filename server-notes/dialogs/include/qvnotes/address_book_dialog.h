// The address-book picker: a modal dialog over the filter-rule editor in
// which the user picks people and groups of a Notes address book, and the
// operation behind call-table slots 2 and 3 that runs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kvn/server_call_table.h"
#include "qvnotes/address_book.h"
#include "win/types.h"

namespace qvnotes {

// Name formats of the picker's rows.
inline constexpr int kFormatFirstLast = 0;
inline constexpr int kFormatLastFirst = 1;
inline constexpr int kFormatFullName = 2;

// The text a row shows for an entry in a name format.
[[nodiscard]] std::string entryRowText(const DirectoryEntry& entry, bool isGroup, int format);

class AddressBookDialog {
 public:
  // `chosen` belongs to the caller and is emptied here; it holds the picked
  // entries after an OK.
  AddressBookDialog(win::HMODULE module, win::HMODULE locale, win::HWND parent, std::string serverName,
                    std::vector<DirectoryEntry>* chosen);
  AddressBookDialog(const AddressBookDialog&) = delete;
  AddressBookDialog& operator=(const AddressBookDialog&) = delete;
  ~AddressBookDialog();

  // Runs the dialog modally: 1 for OK, 0 for Cancel, -1 when it cannot open.
  int showAddressBookDialog();

 private:
  class Window;
  std::unique_ptr<Window> _window;
};

// Slots 2 and 3: -1 for a null parent or callback; otherwise runs the picker
// with the server named in the registry and hands each chosen entry's
// address to the callback, stopping at (and returning) its first non-zero
// result.
int pickAddressesFromDirectory(win::HWND parent, kvn::TextCallback callback, void* context);

}  // namespace qvnotes
