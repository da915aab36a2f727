// Small text rules of the session: the extension-manager add-in list and the
// selection formula that finds the user's Account document.
#pragma once

#include <optional>
#include <string>

namespace qvnotes {

// The sibling extension that must not be loaded into our Notes runtime.
inline constexpr const char* kSiblingAddin = "QVNotes.dll";
inline constexpr const char* kAddinsVariable = "EXTMGR_ADDINS";

// The add-in list with every entry exactly equal to the sibling removed; the
// other entries keep their order, joined by single commas. Nothing (no
// write needed) when no entry was removed.
[[nodiscard]] std::optional<std::string> withoutSiblingAddin(const std::string& addins);

// `Form = "Account" & UserName = "<name>"` with '"' and '\' in the name
// escaped. Nothing for a name the formula cannot express (empty, or holding
// a NUL or a line break).
[[nodiscard]] std::optional<std::u16string> accountSelectionFormula(const std::u16string& userName);

}  // namespace qvnotes
