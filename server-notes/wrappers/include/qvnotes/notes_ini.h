// notes.ini variables of the Notes client the plug-in reads and writes. Each
// call brackets its Notes calls with the per-thread Notes bracket, so it
// works from any thread.
#pragma once

#include <string>

namespace qvnotes {

// The value translated from LMBCS; false (and an empty text) when missing.
bool getNotesIniVariable(const char* name, std::string* out);
// Write KeyFilename or Location; true when notes.ini holds the value
// afterwards, false when it could not be stored (notes.ini kept as it was).
[[nodiscard]] bool setKeyFilename(const std::string& path);
[[nodiscard]] bool setLocationName(const std::string& name);
// The Location variable up to its first comma (taken whole when the comma is
// missing or first); empty when missing.
void getCurrentLocationName(std::string* out);
// The first entry of "names" (split at "," else ";"), "names.nsf" when
// missing or empty. Always true.
bool getAddressBookFileName(std::string* out);

// Pure forms of the two rules above, for callers that already hold a value.
[[nodiscard]] std::string locationNameOf(const std::string& locationValue);
[[nodiscard]] std::string addressBookOf(const std::string& namesValue);

}  // namespace qvnotes
