// People's names as calendar entries hold them (canonical and abbreviated
// hierarchical names, flat names, Internet addresses, names with "@" and a
// Notes domain, sometimes quoted), brought into one comparable form and
// resolved through the Notes directories; plus the calendar's small
// wide-text helpers.
//
// The directory calls need the Notes runtime started on the calling thread.
// They return a Notes status; kNoSingleEntry (792) means the name was empty
// after cleaning or the directory did not give exactly one match.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "notes/global.h"

namespace qvnotes {

inline constexpr notes::STATUS kNoSingleEntry = 792;

// Drops enclosing quotes, a Notes domain after "@" of a hierarchical name,
// and everything from the first NUL. Texts of fewer than 3 characters stay.
void cleanNotesName(std::u16string& name);
// The comparable form: canonical for hierarchical names, the directory's
// full name for flat names and addresses it knows, else the cleaned name.
[[nodiscard]] std::u16string NormalizeName(std::u16string_view name);

// The directory's Internet address and common name of a person; both
// outputs start as the cleaned name and keep it on failure.
notes::STATUS lookupDirectoryName(std::u16string_view name, std::u16string* address,
                                  std::u16string* commonName);
// The same on a server's directory (empty: the client's directories).
notes::STATUS lookupDirectoryEntry(std::u16string_view name, std::u16string_view server,
                                   std::u16string* address, std::u16string* commonName);
// Another Internet address of the same person: the directory entry whose
// short name is the address's local part and whose address is in the same
// domain. True only for exactly one such entry with an address that
// differs from the input.
bool lookupInternetAddress(std::u16string_view name, std::u16string* address);
// The directory's full name of a person (through the person's other
// Internet address when the name itself is unknown); fullName starts as
// the name and keeps it on failure.
notes::STATUS lookupFullName(std::u16string_view name, std::u16string* fullName);
// How many addresses lookupFullName follows from one to the next before it
// gives up: a directory whose addresses lead round in a circle ends there.
inline constexpr int kMaxAddressHops = 8;
notes::STATUS lookupFullNameWithin(std::u16string_view name, std::u16string* fullName, int hopsLeft);

// CR LF and a lone LF each become one NUL; a lone CR stays. Null: empty.
[[nodiscard]] std::u16string crlfToNul(const char16_t* text);
[[nodiscard]] std::u16string crlfToNul(std::u16string_view text);
// Lower case by the C library's mappings.
[[nodiscard]] std::string toLowerString(std::string_view text);
[[nodiscard]] std::u16string toLowerWide(std::u16string_view text);
// The lower-cased text contains the lower-cased part (an empty part is
// contained everywhere).
[[nodiscard]] bool containsNoCase(std::u16string_view text, std::u16string_view part);
// Equal when the letters A to Z are folded.
[[nodiscard]] bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b);

// Attendee names compared in their normal form (NormalizeName on both
// sides, A to Z folded). Duplicates are kept.
class AttendeeList {
 public:
  using Names = std::list<std::u16string>;

  AttendeeList() = default;
  explicit AttendeeList(Names names) : _names(std::move(names)) {}
  virtual ~AttendeeList() = default;
  AttendeeList(const AttendeeList&) = default;
  AttendeeList& operator=(const AttendeeList&) = default;

  [[nodiscard]] Names::iterator Find(std::u16string_view name);
  [[nodiscard]] bool Contains(std::u16string_view name);
  void Remove(std::u16string_view name);
  void RemoveAll(const Names& names);
  // Removes every entry that `other` does not contain.
  void RetainOnly(AttendeeList& other);
  // Appends, in order and unchanged, each name of `names` not yet listed
  // (a name given twice is appended once).
  void AddMissing(const Names& names);

  [[nodiscard]] Names& names() { return _names; }
  [[nodiscard]] const Names& names() const { return _names; }

 private:
  Names _names;
};

}  // namespace qvnotes
