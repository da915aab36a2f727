// NotesSession: the plug-in's one mail-server session. It owns the Notes
// runtime started for the process, the user's password for the profiles
// database, the Account settings, the IT policy, the folder tree and the
// calendar context, and reads and writes the Account document, the public
// configuration profile, the IT-policy document and the user-info note of
// the user sync database.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "notes/global.h"
#include "qvnotes/calendar_services.h"
#include "qvnotes/desktop_policy.h"
#include "qvnotes/user_settings.h"

namespace kvn {
class FolderNode;
}

namespace qvnotes {

inline constexpr const char* kProfilesDatabaseFile = "QVH\\QuorvelProfiles.nsf";
inline constexpr const char* kConfigurationProfile = "kvn_configuration_info_public";
// A password holds fewer than 64 characters (the logon refuses more). Its
// buffers hold 64 characters of the native code page's largest form
// (win::MaxCharSize: four bytes in UTF-8), a NUL after the last.
inline constexpr std::size_t kPasswordCharacterLimit = 64;
inline constexpr std::size_t kLargestNativeCharacter = 4;
inline constexpr std::size_t kPasswordBufferSize = kPasswordCharacterLimit * kLargestNativeCharacter;
// Whether a native password fits: fewer than 64 characters, and room for
// its NUL in the buffers.
[[nodiscard]] bool passwordFits(std::string_view password);
inline constexpr notes::WORD kProfilesOpenOptions = 0x0080;

// The LMBCS network path of the profiles database on `serverName`; nullopt
// when Notes cannot build it (a name too long for a path).
[[nodiscard]] std::optional<std::string> profilesDatabasePath(const std::string& serverName);

// Seconds since 1970 <-> TIMEDATE through the local calendar and the Notes
// client's time zone.
[[nodiscard]] std::uint32_t timeDateToTime(const notes::TIMEDATE& timeDate);
[[nodiscard]] bool timeToTimeDate(std::uint32_t seconds, notes::TIMEDATE* out);

// The settings code of a failed open of the profiles database.
[[nodiscard]] int profilesOpenResult(notes::STATUS status, bool refresh);

class NotesSession {
 public:
  explicit NotesSession(const char* defaultSignature);
  ~NotesSession();
  NotesSession(const NotesSession&) = delete;
  NotesSession& operator=(const NotesSession&) = delete;

  // Deletes the folder tree and the calendar context, ends the Notes
  // runtime when this session started it, and wipes the password. Safe to
  // call twice.
  void close();
  // 0, or 1 when the runtime does not start. A null or empty path starts it
  // with the client's default notes.ini.
  int startNotesRuntime(const char* iniPath);

  // --- profiles database and Account document ----------------------------
  int setProfilesDatabase(const char* password, std::size_t passwordLength, const char* serverName);
  void setPasswordSupplied(bool supplied) { _passwordSupplied = supplied; }
  [[nodiscard]] bool isOpen() const { return _open; }

  int openAccountNote(notes::DBHANDLE* db, notes::NOTEHANDLE* note);
  int closeAccountNote(notes::DBHANDLE* db, notes::NOTEHANDLE* note);
  int refreshAccountSettings();
  int findAccountDocument(notes::DBHANDLE* db);
  // Null: every dirty text; otherwise only that text item (numbers, times,
  // the filter blob and the folder list are written whenever dirty).
  int commitAccountDocument(const char* itemName);
  int openAccountSettings();

  // Setting accessors (see UserSettings).
  int getTextSetting(const char* name, std::string* out) const;
  int setTextSetting(const char* name, const char* value);
  int getNumberSetting(const char* name, std::uint32_t* out) const;
  int setNumberSetting(const char* name, std::uint32_t value);
  int getFlagSetting(const char* name, std::uint8_t* out) const;
  int getTimeSetting(const char* name, std::uint32_t* out) const;
  int setTimeSetting(const char* name, std::uint32_t value);
  std::uint32_t getSettingsBlob(std::uint8_t* buffer, std::uint32_t size) const;
  int setSettingsBlob(const std::uint8_t* data, std::int32_t length);
  [[nodiscard]] UserSettings& settings() { return _settings; }
  [[nodiscard]] const UserSettings& settings() const { return _settings; }

  // Folder tree (built and saved by the installed folder store).
  int loadFolderList();
  [[nodiscard]] kvn::FolderNode* getFolderList() const { return _folderRoot; }
  int commitFolderList();

  // --- configuration profile, IT policy, sync database, Location ----------
  void readConfigurationProfile(notes::DBHANDLE db);
  bool loadITPolicy();
  const ITPolicyInfo& getITPolicyInfo();
  void applyITPolicyToAccount();
  int recordITPolicyReceived(std::uint32_t seconds, bool delivered);
  int openStateDatabase(notes::DBHANDLE* db);
  int openUserInfoNote(notes::DBHANDLE syncDb, notes::NOTEHANDLE* note);
  int migrateRedirectFolderNames(notes::NOTEHANDLE accountNote);
  int findLocationMailFile(std::string* mailServer, std::string* mailFile);
  int checkMailFileMatchesLocation(notes::DBHANDLE* db);

  // --- state ----------------------------------------------------------------
  [[nodiscard]] const std::string& serverName() const { return _serverName; }
  [[nodiscard]] const std::string& defaultSignature() const { return _defaultSignature; }
  [[nodiscard]] const std::string& profilesPath() const { return _profilesPath; }
  [[nodiscard]] notes::NOTEID accountNoteId() const { return _accountNoteId; }
  [[nodiscard]] notes::NOTEID itPolicyNoteId() const { return _itPolicyNoteId; }
  [[nodiscard]] bool passwordSupplied() const { return _passwordSupplied; }
  [[nodiscard]] const ITPolicyInfo& itPolicy() const { return _policy; }
  [[nodiscard]] std::unique_ptr<CalendarBulkLoadContext>& calendarContext() { return _calendar; }

 private:
  friend struct AccountSearch;
  // Reads one Account summary buffer; true when the document was taken.
  bool loadAccountDocument(const void* summary, const std::string& userName, bool* wantsInCradleReset,
                           bool* wantsFolderMove);
  void wipePassword();

  std::string _serverName;
  std::string _spareText;
  std::string _defaultSignature;
  bool _passwordSupplied = false;
  std::array<char, kPasswordBufferSize> _password{};  // NUL-terminated
  UserSettings _settings;
  kvn::FolderNode* _folderRoot = nullptr;
  std::unique_ptr<CalendarBulkLoadContext> _calendar;
  std::string _profilesPath;  // LMBCS network path
  notes::NOTEID _accountNoteId = 0;
  notes::NOTEID _itPolicyNoteId = 0;
  notes::TIMEDATE _accountScanTime{};
  notes::TIMEDATE _policyScanTime{};
  ITPolicyInfo _policy;
  bool _open = false;
  // A refresh reached again from inside itself (the folder-list move opens
  // the sync database, which refreshes) has nothing left to do.
  bool _refreshing = false;
};

}  // namespace qvnotes
