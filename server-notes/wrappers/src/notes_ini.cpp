#include "qvnotes/notes_ini.h"

#include <string_view>
#include <vector>

#include "notes/osenv.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_thread.h"

namespace qvnotes {

namespace {

constexpr const char* kDefaultAddressBook = "names.nsf";

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The Notes call answers nothing, and a notes.ini that cannot be replaced
// (a full disk, no access) keeps the old value: reading the variable back
// tells whether the value is the one stored.
bool setVariable(const char* name, const std::string& value) {
  NotesThreadScope thread;
  LmbcsText lmbcs(value);
  notes::OSSetEnvironmentVariable(name, lmbcs.text());
  const std::string_view wanted(lmbcs.text(), lmbcs.size());
  // One byte more than the value: a longer stored value does not match.
  std::vector<char> stored(wanted.size() + 2, '\0');
  if (!notes::OSGetEnvironmentString(name, stored.data(), static_cast<notes::WORD>(wanted.size() + 1))) {
    return false;
  }
  return wanted == stored.data();
}

}  // namespace

bool getNotesIniVariable(const char* name, std::string* out) {
  if (out != nullptr) out->clear();
  if (name == nullptr || out == nullptr) return false;
  NotesThreadScope thread;
  // notes.ini values are at most MAXENVVALUE bytes: that is the client's own
  // limit, not a cut of ours.
  char value[notes::MAXENVVALUE + 1] = {};
  if (!notes::OSGetEnvironmentString(name, value, notes::MAXENVVALUE)) return false;
  TranslateLMBCSToNative(value, static_cast<int>(std::char_traits<char>::length(value)), out);
  return true;
}

bool setKeyFilename(const std::string& path) { return setVariable("KeyFilename", path); }

bool setLocationName(const std::string& name) { return setVariable("Location", name); }

std::string locationNameOf(const std::string& locationValue) {
  const auto comma = locationValue.find(',');
  if (comma == std::string::npos || comma == 0) return locationValue;
  return locationValue.substr(0, comma);
}

std::string addressBookOf(const std::string& namesValue) {
  auto end = namesValue.find(',');
  if (end == std::string::npos) end = namesValue.find(';');
  std::string first = trimmed(namesValue.substr(0, end));
  return first.empty() ? kDefaultAddressBook : first;
}

void getCurrentLocationName(std::string* out) {
  if (out == nullptr) return;
  std::string value;
  getNotesIniVariable("Location", &value);
  *out = locationNameOf(value);
}

bool getAddressBookFileName(std::string* out) {
  if (out == nullptr) return false;
  std::string value;
  getNotesIniVariable("names", &value);
  *out = addressBookOf(value);
  return true;
}

}  // namespace qvnotes
