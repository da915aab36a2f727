// The session object's life: construction, the Notes runtime, and close.
#include "qvnotes/notes_session.h"

#include <cstring>
#include <ctime>
#include <string>

#include "notes/nsfdb.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "notes_text.h"
#include "qvlog/Log.h"
#include "qvnotes/session_seams.h"
#include "qvnotes/session_text.h"
#include "qvnotes/stored_forms.h"
#include "win/codepage.h"
#include "win/secure_wipe.h"

namespace qvnotes {

// Characters, not bytes: an accented letter takes two bytes in UTF-8.
bool passwordFits(std::string_view password) {
  // Both limits are strict: the byte count must stay below the buffer size, so a fixed buffer of
  // that size keeps a zero byte after the password, and the character count must also stay under
  // its own cap.
  return password.size() < kPasswordBufferSize && win::CharacterCount(password) < kPasswordCharacterLimit;
}

NotesSession::NotesSession(const char* defaultSignature) {
  // With a null signature the member keeps its default value.
  if (defaultSignature != nullptr) _defaultSignature = defaultSignature;
}

NotesSession::~NotesSession() {
  close();
  _policy.reset();
}

void NotesSession::close() {
  // The folder tree is handed back to the folder store before the runtime is terminated below.
  // Without a folder store the pointer is still dropped.
  if (_folderRoot != nullptr) {
    if (FolderStore* folders = sessionSeams().folders) folders->destroyFolderTree(_folderRoot);
    _folderRoot = nullptr;
  }
  _calendar.reset();
  // A second call finds _folderRoot null and _open false and skips both blocks, but the password
  // wipe and stored-form cleanup run every time.
  if (_open) {
    notes::NotesTerm();
    _open = false;
  }
  wipePassword();
  forgetStoredForms();
}

// Overwrites the bytes in place; the size of _password stays the same.
void NotesSession::wipePassword() { win::SecureWipe(_password.data(), _password.size()); }

int NotesSession::startNotesRuntime(const char* iniPath) {
  // Calling this again restarts the runtime rather than keeping the running one.
  if (_open) {
    notes::NotesTerm();
    _open = false;
  }
  notes::STATUS status = 0;
  // A null or empty path starts the runtime without an ini file.
  if (iniPath != nullptr && *iniPath != '\0') {
    std::string path = iniPath;  // the runtime gets a copy it may keep
    status = notes::NotesInitIni(path.c_str());
  } else {
    status = notes::NotesInitExtended(0, nullptr);
  }
  // Any runtime error gives 1 and leaves _open false.
  if (notes::ERR(status) != 0) return 1;
  _open = true;

  // The buffer has one byte more than the size passed, and it starts zeroed, so the value read is
  // always NUL-terminated.
  char addins[notes::MAXENVVALUE + 1] = {};
  if (notes::OSGetEnvironmentString(kAddinsVariable, addins, notes::MAXENVVALUE)) {
    // The variable is rewritten only when withoutSiblingAddin returns an edited value.
    if (auto edited = withoutSiblingAddin(addins))
      notes::OSSetEnvironmentVariable(kAddinsVariable, edited->c_str());
  }
  return 0;
}

std::uint32_t timeDateToTime(const notes::TIMEDATE& timeDate) {
  notes::TIME local;
  local.GM = timeDate;
  notes::OSCurrentTimeZone(&local.zone, &local.dst);
  // A nonzero result means the conversion failed, which is reported as 0.
  if (notes::TimeGMToLocal(&local)) return 0;
  std::tm fields{};
  // Notes fields are converted to the tm conventions: the year counts from 1900 and the month from
  // 0, so month 3 becomes tm_mon 2.
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  fields.tm_isdst = -1;
  std::time_t seconds = std::mktime(&fields);
  // Times that mktime cannot represent, or that fall before the epoch, also give 0.
  if (seconds == static_cast<std::time_t>(-1) || seconds < 0) return 0;
  return static_cast<std::uint32_t>(seconds);
}

// Works in the opposite direction to timeDateToTime: epoch seconds become local broken-down time,
// and TimeLocalToGM turns that into GMT using the current zone. Hundredths are set to 0, so a
// round trip keeps whole seconds only.
bool timeToTimeDate(std::uint32_t seconds, notes::TIMEDATE* out) {
  if (out == nullptr) return false;
  std::time_t value = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (localtime_r(&value, &fields) == nullptr) return false;
  notes::TIME local;
  local.year = fields.tm_year + 1900;
  local.month = fields.tm_mon + 1;
  local.day = fields.tm_mday;
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  local.hundredth = 0;
  notes::OSCurrentTimeZone(&local.zone, &local.dst);
  if (notes::TimeLocalToGM(&local)) return false;
  *out = local.GM;
  return true;
}

int profilesOpenResult(notes::STATUS status, bool refresh) {
  switch (notes::ERR(status)) {
    case notes::ERR_NOACCESS:
      return kProfilesNoAccess;
    case notes::ERR_DB_NOT_FOUND:
      return kProfilesNotFound;
    case notes::ERR_SERVER_NOT_RESPONDING:
      // A server that does not respond gets its own code only when refresh is true; otherwise it
      // is a general Notes failure.
      return refresh ? kServerNotResponding : kNotesFailure;
    default:
      return kNotesFailure;
  }
}

std::optional<std::string> profilesDatabasePath(const std::string& serverName) {
  char netPath[notes::MAXPATH + 1] = {};
  // Builds the network path of the profiles database on serverName and returns it in LMBCS;
  // nullopt if the path cannot be built.
  if (notes::OSPathNetConstruct(nullptr, serverName.c_str(), kProfilesDatabaseFile, netPath) !=
      notes::NOERROR) {
    return std::nullopt;
  }
  return detail::toLmbcs(netPath);
}

// --- accessors ----------------------------------------------------------------

int NotesSession::getTextSetting(const char* name, std::string* out) const {
  // A null name gives kUnknownSetting on reads, while the setters below return kSettingsOk without
  // storing anything.
  return name == nullptr ? kUnknownSetting : _settings.getTextSetting(name, out);
}
int NotesSession::setTextSetting(const char* name, const char* value) {
  // A null value is stored as an empty string.
  return name == nullptr ? kSettingsOk : _settings.setTextSetting(name, value == nullptr ? "" : value);
}
int NotesSession::getNumberSetting(const char* name, std::uint32_t* out) const {
  return name == nullptr ? kUnknownSetting : _settings.getNumberSetting(name, out);
}
int NotesSession::setNumberSetting(const char* name, std::uint32_t value) {
  return name == nullptr ? kSettingsOk : _settings.setNumberSetting(name, value);
}
int NotesSession::getFlagSetting(const char* name, std::uint8_t* out) const {
  return name == nullptr ? kUnknownSetting : _settings.getFlagSetting(name, out);
}
int NotesSession::getTimeSetting(const char* name, std::uint32_t* out) const {
  return name == nullptr ? kUnknownSetting : _settings.getTimeSetting(name, out);
}
int NotesSession::setTimeSetting(const char* name, std::uint32_t value) {
  return name == nullptr ? kSettingsOk : _settings.setTimeSetting(name, value);
}
std::uint32_t NotesSession::getSettingsBlob(std::uint8_t* buffer, std::uint32_t size) const {
  return _settings.getSettingsBlob(buffer, size);
}
int NotesSession::setSettingsBlob(const std::uint8_t* data, std::int32_t length) {
  return _settings.setSettingsBlob(data, length);
}

// --- folder tree ----------------------------------------------------------------

int NotesSession::loadFolderList() {
  // A tree that is already loaded is kept, and 0 is returned without reloading it.
  if (_folderRoot != nullptr) return 0;
  FolderStore* folders = sessionSeams().folders;
  if (folders == nullptr) return 0;
  return folders->loadFolderTree(*this, &_folderRoot);
}

int NotesSession::commitFolderList() {
  FolderStore* folders = sessionSeams().folders;
  // Nothing is saved when no tree was loaded or no folder store is set; this still counts as
  // success.
  if (_folderRoot == nullptr || folders == nullptr) return 0;
  return folders->saveFolderSelection(*this, _folderRoot);
}

}  // namespace qvnotes
