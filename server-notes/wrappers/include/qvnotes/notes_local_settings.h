// The plug-in's local Notes settings and server history, kept in the
// registry under HKCU "SOFTWARE\Korvane\Quorvel" (and its "NotesCache" key),
// and the server lists built from them for the login and settings dialogs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win/types.h"

namespace ui {
class ComboBox;
}

namespace qvnotes {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Korvane\\Quorvel";
inline constexpr const char* kServerCacheKey = "SOFTWARE\\Korvane\\Quorvel\\NotesCache";
inline constexpr std::size_t kServerHistorySize = 4;

struct NotesLocalSettings {
  // "0": the client's default notes.ini; "1": the file named by notesIni.
  std::string notesIniSetting = "0";
  // Native texts, as the session hands them to Notes.
  std::string notesIni;
  // The server that holds the profiles database.
  std::string notesServer;
  // 1: always show the login dialog.
  win::DWORD lotusLoginPopup = 0;
  // NotesINI and NotesServer whole, as the registry holds them (UTF-16): a
  // desktop in a UTF-8 locale may have stored letters the native code page
  // lacks, which notesIni and notesServer show as '?'. The dialogs show and
  // set these; a save keeps them (see saveLocalSettings).
  std::u16string wholeNotesIni;
  std::u16string wholeNotesServer;

  bool operator==(const NotesLocalSettings&) const = default;
};

// Missing, unreadable or mistyped values give their defaults.
void loadLocalSettings(NotesLocalSettings& settings);
// Stores the four values together: true when the key holds them all
// afterwards; false (the key then holds what it held before) when the key is
// missing or the registry refuses the change. A value the key is known not to
// hold is not written when the setting is its default, which it reads as
// anyway; a key that cannot be read may hold any of them. NotesINI and
// NotesServer are stored whole (the whole text) when their native text is
// that whole text's native form, else as their native text: a '?' the native
// code page put in place of a letter is never stored.
bool saveLocalSettings(const NotesLocalSettings& settings);

// The history keeps names whole (the registry holds them in UTF-16, and the
// combo box shows them so): a name the native code page cannot hold is never
// written back with '?'.
// The stored history as the combo box shows it: Server0..Server3 until the
// first missing or empty-sized value, non-text and empty values skipped.
[[nodiscard]] std::vector<std::u16string> readServerHistory();
// The stored history as a save starts from it: Server0..Server3 until the
// first missing, empty-sized, non-text or empty value.
[[nodiscard]] std::vector<std::u16string> readHeldServers();
// The history after `chosen` was picked: moved or put in front (a fifth name
// drops out), then topped up to four from `candidates` (in order, not yet
// held, not empty).
[[nodiscard]] std::vector<std::u16string> nextServerHistory(std::vector<std::u16string> held,
                                                            const std::u16string& chosen,
                                                            const std::vector<std::u16string>& candidates);
// Writes the names as Server0 upward; the first failing write ends it.
bool writeServerHistory(const std::vector<std::u16string>& names);

// Combo-box forms used by the dialogs. Entry 0 is always the placeholder.
void loadServerMruList(const std::u16string& selectedServer, ui::ComboBox& combo,
                       const std::u16string& placeholder);
void saveServerMruList(const ui::ComboBox& combo);
void fillServerComboFromList(const std::u16string& selectedServer, ui::ComboBox& combo,
                             const std::u16string& placeholder);

// The servers the Notes client knows, in its order. False when it refuses.
bool getServerList(std::vector<std::string>* servers);
// The same names whole, as UTF-16 (the combo boxes list these).
bool getServerNames(std::vector<std::u16string>* servers);

}  // namespace qvnotes
