// The locale library "QVI18n.dll": every user-visible text of the program
// and of the server plug-ins, by string id.
//
// A module asks QVILoadLocale for the module that holds its texts, then reads
// them by id through that module's QVILoadStringW (which kvn::LocaleStrings
// does). The program's texts live in QVI18n.dll itself; each server plug-in
// gets a module of its own ("QVI18nNotes.dll", "QVI18nExchange.dll", next to
// QVI18n.dll), since the plug-ins number their texts independently of the
// program.
#pragma once

#include "win/types.h"

#define QVI18N_EXPORT __attribute__((visibility("default")))

extern "C" {

// The module whose string table holds `caller`'s texts; null for a null
// caller or when that module cannot be loaded. The program (the main
// executable) gets QVI18n.dll; any other module gets the plug-in texts
// named by its QVILocaleTable export ("notes" when it has none).
QVI18N_EXPORT win::HMODULE QVILoadLocale(win::HMODULE caller);

// The text of `id` cut to maxChars - 1 units and terminated; the units
// copied, 0 (and an empty text) when the id is missing.
QVI18N_EXPORT int QVILoadStringW(unsigned id, char16_t* buffer, int maxChars);
// The same in the ANSI code page, cut to maxBytes - 1 bytes (never inside a
// character).
QVI18N_EXPORT int QVILoadStringA(unsigned id, char* buffer, int maxBytes);
}

namespace qvi18n {

inline constexpr const char* kLoadLocaleExport = "QVILoadLocale";
using LoadLocaleFunction = win::HMODULE (*)(win::HMODULE caller);

// What a server plug-in may export to name its table ("notes", "exchange"):
//   extern "C" const char* QVILocaleTable();
inline constexpr const char* kLocaleTableExport = "QVILocaleTable";
using LocaleTableFunction = const char* (*)();

inline constexpr const char* kNotesTextsModule = "QVI18nNotes.dll";
inline constexpr const char* kExchangeTextsModule = "QVI18nExchange.dll";

}  // namespace qvi18n
