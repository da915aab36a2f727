// The plug-in's process-wide session: the module handles, the one
// NotesSession, and the call-table slots that open and close it.
//
// Nothing here is locked: the desktop program never calls two slots at
// once.
#pragma once

#include <functional>
#include <string>

#include "kvn/server_call_table.h"
#include "qvnotes/notes_session.h"
#include "win/types.h"

namespace qvnotes {

// Results of sessionBegin.
inline constexpr int kBeginCancelled = kvn::kSessionBeginCancelled;
inline constexpr int kBeginAccountRefused = kvn::kSessionBeginRefused;
inline constexpr int kBeginNullArgument = kvn::kSessionBeginNullArgument;
inline constexpr int kBeginNoLocale = kvn::kSessionBeginNoLocale;
inline constexpr int kBeginPasswordTooLong = kvn::kSessionBeginPasswordTooLong;
// openNotesSession with a session already there.
inline constexpr int kSessionAlreadyOpen = 17;
// openUserProfile: the server settings or the desktop directives were refused.
inline constexpr int kServerSettingsRejected = 8;
inline constexpr int kDirectivesRejected = 19;

// Locale string ids of the session's message boxes.
inline constexpr unsigned kCaptionText = 2000;
inline constexpr unsigned kRetryOtherText = 2115;
inline constexpr unsigned kRetryProfilesText = 2116;
inline constexpr unsigned kAccountDeletedText = 2117;
inline constexpr unsigned kAccountDisabledText = 2118;
inline constexpr unsigned kRetrySettingsText = 2119;

// The plug-in's own module (set at load) and the locale module of the
// session start.
void setPluginModule(win::HMODULE module);
[[nodiscard]] win::HMODULE pluginModule();
[[nodiscard]] win::HMODULE localeModule();

[[nodiscard]] NotesSession* currentSession();

int openNotesSession(const char* defaultSignature, const char* iniPath);
int reopenNotesSession(const char* iniPath);
void closeNotesSession();
[[nodiscard]] bool isNotesRuntimeStarted();
int openUserProfile(const char* serverName, const char* password, bool passwordSupplied);

// True when the profiles database on `serverName` opens without the user
// typing a password.
bool probeProfilesWithoutPassword(const std::string& serverName);

// The call-table slots.
int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback loadLocale, const char* defaultSignature);
int sessionEnd(win::HWND parent);
int showSettingsDialog(win::HWND parent, const char16_t* changeNotice);

// The settings dialog, installed by the dialogs' part of the plug-in.
using SettingsDialogRunner = std::function<void(win::HMODULE module, win::HMODULE locale, win::HWND parent,
                                                const char16_t* changeNotice)>;
SettingsDialogRunner installSettingsDialog(SettingsDialogRunner runner);

}  // namespace qvnotes
