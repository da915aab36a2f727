// Name lookups in the ($Users) view of the Notes directories.
#include <string>

#include "notes/directory.h"
#include "notes/memory.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_names.h"

namespace qvnotes {

namespace {

// View passed to NAMELookup as the single view searched; the lookup asks for exactly one view, so
// the view count argument is 1.
constexpr char kUsersView[] = "($Users)";
// Size of the zeroed stack buffer that firstText reads one item value into, and the length it
// passes to NAMEGetTextItem.
constexpr notes::WORD kItemBytes = 512;

// One name looked up in the view, asking for some items; the buffer is
// released with the object.
class DirectoryLookup {
 public:
  // items: NUL-separated item names, count of them.
  DirectoryLookup(const std::string& server, std::u16string_view name, const char* items,
                  notes::WORD itemCount) {
    std::string lmbcsName;
    wideToLMBCS(name.data(), static_cast<int>(name.size()), &lmbcsName);
    // An empty server is passed as null rather than as an empty string. The name count is 1, so
    // the returned buffer holds results for this one name, with item values in the order of
    // `items`.
    _status = notes::NAMELookup(server.empty() ? nullptr : server.c_str(), 0, 1, kUsersView, 1,
                                lmbcsName.c_str(), itemCount, items, &_buffer);
    // On failure no lock is taken and _data and _name stay null, so nextMatch returns null and
    // matches() stays 0.
    if (_status != notes::NOERROR) return;
    // The pointer from the lock stays valid until the destructor unlocks the buffer.
    _data = notes::OSLockObject(_buffer);
    // Starting from null gives the first name record, which is the only one since a single name
    // was looked up; it also writes the number of matches for that name.
    _name = notes::NAMELocateNextName(_data, nullptr, &_matches);
    // Without a name record the count is forced to 0, so matches() and nextMatch agree.
    if (_name == nullptr) _matches = 0;
  }
  ~DirectoryLookup() {
    // No buffer means nothing was allocated, for example when NAMELookup failed before returning
    // one.
    if (_buffer == notes::NULLHANDLE) return;
    // Unlocks only if the constructor took the lock, then frees the buffer in both cases.
    if (_data != nullptr) notes::OSUnlockObject(_buffer);
    notes::OSMemFree(_buffer);
  }
  // Copying is deleted because two objects would free the same handle.
  DirectoryLookup(const DirectoryLookup&) = delete;
  DirectoryLookup& operator=(const DirectoryLookup&) = delete;

  [[nodiscard]] notes::STATUS status() const { return _status; }
  [[nodiscard]] notes::WORD matches() const { return _matches; }
  // The match after `previous` (the first for null); null at the end.
  [[nodiscard]] void* nextMatch(void* previous) const {
    // Matches are reached by chaining: pass null for the first match, then each returned match to
    // get the one after it.
    return _name == nullptr ? nullptr : notes::NAMELocateNextMatch(_data, _name, previous);
  }
  // The first value of item `item` of a match; empty when absent.
  [[nodiscard]] static std::u16string firstText(void* match, notes::WORD item) {
    // The buffer is zeroed so a failed or empty read leaves value[0] as NUL and the result stays
    // empty.
    char value[kItemBytes] = {};
    std::u16string text;
    if (notes::NAMEGetTextItem(match, item, 0, value, kItemBytes) == notes::NOERROR && value[0] != '\0') {
      // A length of -1 converts up to the NUL terminator.
      lmbcsToWide(value, -1, &text);
    }
    return text;
  }

 private:
  notes::STATUS _status = notes::NOERROR;
  notes::DHANDLE _buffer = notes::NULLHANDLE;
  void* _data = nullptr;
  void* _name = nullptr;
  notes::WORD _matches = 0;
};

// The common name of a full name: the text after "CN=" (or "cn=") up to
// the next "/"; empty when it has neither label.
std::u16string commonNameOf(const std::u16string& fullName) {
  // The upper-case label is searched first and the lower-case one only if it is absent; mixed case
  // such as "Cn=" is not found. Example: "CN=Ann Lee/O=Acme" gives "Ann Lee".
  auto at = fullName.find(u"CN=");
  if (at == std::u16string::npos) at = fullName.find(u"cn=");
  if (at == std::u16string::npos) return {};
  std::u16string rest = fullName.substr(at + 3);
  // With no "/" after the label, find returns npos and the whole remainder is returned.
  return rest.substr(0, rest.find(u'/'));
}

bool isHierarchical(std::u16string_view name) {
  // A name is hierarchical if it has "CN=" in any case, or has any "/".
  return containsNoCase(name, u"CN=") || name.find(u'/') != std::u16string_view::npos;
}

}  // namespace

notes::STATUS lookupDirectoryName(std::u16string_view name, std::u16string* address,
                                  std::u16string* commonName) {
  // An empty server makes DirectoryLookup pass null as the server.
  return lookupDirectoryEntry(name, u"", address, commonName);
}

notes::STATUS lookupDirectoryEntry(std::u16string_view name, std::u16string_view server,
                                   std::u16string* address, std::u16string* commonName) {
  std::u16string cleaned(name);
  cleanNotesName(cleaned);
  // Both outputs default to the cleaned name, so callers still get usable text when the lookup
  // fails.
  if (address != nullptr) *address = cleaned;
  if (commonName != nullptr) *commonName = cleaned;
  if (cleaned.empty()) return kNoSingleEntry;
  std::string serverName;
  if (!server.empty()) wideToLMBCS(server.data(), static_cast<int>(server.size()), &serverName);
  // The literal's implicit terminating NUL ends the second name; item index 0 is InternetAddress
  // and 1 is FullName, as firstText reads them below.
  DirectoryLookup lookup(serverName, cleaned, "InternetAddress\0FullName", 2);
  if (lookup.status() != notes::NOERROR) return lookup.status();
  void* match = lookup.nextMatch(nullptr);
  // Zero matches and several matches both give kNoSingleEntry, and the outputs keep the cleaned
  // name.
  if (lookup.matches() != 1 || match == nullptr) return kNoSingleEntry;
  if (std::u16string internet = DirectoryLookup::firstText(match, 0);
      !internet.empty() && address != nullptr) {
    *address = internet;
  }
  std::u16string common = commonNameOf(DirectoryLookup::firstText(match, 1));
  if (!common.empty() && commonName != nullptr) *commonName = common;
  return notes::NOERROR;
}

// Finds the one directory address that has the same local part and contains the same "@" domain as
// `name`.
bool lookupInternetAddress(std::u16string_view name, std::u16string* address) {
  std::u16string found;
  if (address != nullptr) address->clear();
  auto at = name.find(u'@');
  // Names without "@", and hierarchical names, are not looked up.
  if (at == std::u16string_view::npos || isHierarchical(name)) return false;
  std::u16string_view local = name.substr(0, at);
  std::u16string_view domain = name.substr(at);
  DirectoryLookup lookup("", local, "InternetAddress", 1);
  if (lookup.status() != notes::NOERROR) return false;
  int counted = 0;
  for (void* match = lookup.nextMatch(nullptr); match != nullptr; match = lookup.nextMatch(match)) {
    std::u16string candidate = DirectoryLookup::firstText(match, 0);
    // The domain test is a substring test, so "@example.org" also matches a candidate containing
    // "@example.org.uk".
    if (candidate.empty() || candidate.find(domain) == std::u16string::npos) continue;
    ++counted;
    found = candidate;
  }
  // `found` holds the last matching candidate; one equal to the input, ignoring ASCII case, adds
  // nothing and is dropped.
  if (equalsAsciiNoCase(found, name)) found.clear();
  if (address != nullptr) *address = found;
  // Returns true only when exactly one candidate matched and it differs from the input.
  return !found.empty() && counted == 1;
}

notes::STATUS lookupFullName(std::u16string_view name, std::u16string* fullName) {
  return lookupFullNameWithin(name, fullName, kMaxAddressHops);
}

notes::STATUS lookupFullNameWithin(std::u16string_view name, std::u16string* fullName, int hopsLeft) {
  // The output defaults to the input name for every early return.
  if (fullName != nullptr) *fullName = std::u16string(name);
  std::u16string alternative;
  {
    DirectoryLookup lookup("", name, "FullName", 1);
    if (lookup.status() != notes::NOERROR) return lookup.status();
    // Exactly one match succeeds even when its FullName is empty; the output then stays the input
    // name.
    if (lookup.matches() == 1) {
      if (void* match = lookup.nextMatch(nullptr); match != nullptr) {
        std::u16string full = DirectoryLookup::firstText(match, 0);
        if (!full.empty() && fullName != nullptr) *fullName = full;
      }
      return notes::NOERROR;
    }
    // Recursion happens only when there are zero matches, hops remain, and a single different
    // internet address was found; several matches fail at once.
    if (lookup.matches() != 0 || hopsLeft <= 0 || !lookupInternetAddress(name, &alternative)) {
      return kNoSingleEntry;
    }
  }
  // The lookup's buffer is released before the next one.
  notes::STATUS status = lookupFullNameWithin(alternative, fullName, hopsLeft - 1);
  // The recursive call may have written the alternative address into the output, so the original
  // name is put back on failure.
  if (status != notes::NOERROR && fullName != nullptr) *fullName = std::u16string(name);
  return status;
}

}  // namespace qvnotes
