// The profiles database and the user's Account document: open, refresh,
// find and read, commit.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "notes/errors.h"
#include "notes/idtable.h"
#include "notes/lmbcs.h"
#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/security.h"
#include "notes/timedate.h"
#include "notes_text.h"
#include "qvlog/Log.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/password_hook.h"
#include "qvnotes/session_seams.h"
#include "qvnotes/session_text.h"
#include "qvnotes/stored_forms.h"
#include "win/codepage.h"
#include "win/secure_wipe.h"

namespace qvnotes {

namespace {

// Cap on a committed text's native size, checked before it is converted; commitAccountDocument
// returns kValueTooLong for anything longer.
constexpr std::size_t kMaxItemText = 0x8800;
// setProfilesDatabase returns kValueTooLong for a server name longer than this many bytes.
constexpr std::size_t kMaxServerName = 255;
// Characters of the user's name in the native code page.
constexpr std::size_t kMaxUserName = 256;

// The filter set every user starts with: version, and unmatched mail forwarded.
constexpr std::uint8_t kDefaultFilterBlob[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Marks a refresh drops (the AES key items and DeviceCapabilities are kept).
bool refreshClears(int mark) { return (mark >= 0 && mark <= 16) || (mark >= 26 && mark <= 34); }

// NaN and infinities give 0. Otherwise the value is truncated toward zero and narrowed through
// int64 to uint32, which wraps modulo 2^32. So 7.9 gives 7, -1.2 gives 0xFFFFFFFF, and
// 4294967297.0 gives 1.
std::uint32_t truncateNumber(double value) {
  if (!std::isfinite(value)) return 0;
  double t = std::trunc(value);
  // Bounds just inside the int64 range, so the cast below stays defined; anything past them is
  // read as 0.
  if (t >= 9.2e18 || t <= -9.2e18) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(t));
}

// A summary item present with a non-zero length.
struct SummaryValue {
  // Points into the summary buffer that NSFSearch hands the callback, so it is valid only during
  // that callback.
  const char* data = nullptr;
  notes::WORD length = 0;
  notes::WORD type = 0;
};
// Returns false when the item is absent, has zero length or has no data, so callers can treat an
// empty item the same as a missing one.
bool locate(const void* summary, const char* name, SummaryValue* out) {
  const void* value = nullptr;
  if (!notes::NSFLocateSummaryValue(summary, name, &value, &out->length, &out->type)) return false;
  out->data = static_cast<const char*>(value);
  return out->length > 0 && out->data != nullptr;
}

// The entries of a TEXT_LIST as raw LMBCS; false when the list is empty or
// does not fit its value.
bool summaryTextList(const SummaryValue& value, std::vector<std::string>* entries) {
  // The layout read here is a 2-byte count, then one 2-byte length per entry, then the entries
  // back to back. For a count of 2 with lengths 3 and 4, the entries start at offset 6 and need 13
  // bytes in all.
  if (value.type != notes::TYPE_TEXT_LIST || value.length < 2) return false;
  notes::WORD count = 0;
  std::memcpy(&count, value.data, 2);
  std::size_t at = 2 + 2u * count;
  // An empty list, or a length table that runs past the value, is refused as a whole.
  if (count == 0 || at > value.length) return false;
  entries->clear();
  for (notes::WORD i = 0; i < count; ++i) {
    notes::WORD length = 0;
    std::memcpy(&length, value.data + 2 + std::size_t{2} * i, 2);
    // An entry running past the value refuses the whole list rather than cutting it short; `at`
    // never exceeds the length here, so the subtraction cannot wrap.
    if (length > value.length - at) return false;
    entries->emplace_back(value.data + at, length);
    at += length;
  }
  return true;
}

// The text of a TEXT item, or the first entry of a TEXT_LIST, as raw LMBCS.
bool summaryText(const SummaryValue& value, std::string* lmbcs) {
  // A TEXT item is taken whole, embedded NULs included.
  if (value.type == notes::TYPE_TEXT) {
    lmbcs->assign(value.data, value.length);
    return true;
  }
  std::vector<std::string> entries;
  if (!summaryTextList(value, &entries)) return false;
  *lmbcs = std::move(entries.front());
  return true;
}

// A text of lines as raw LMBCS, its lines separated by NUL: a TEXT item as
// it is, a TEXT_LIST with each entry a line, so that none of it goes unseen.
bool summaryLines(const SummaryValue& value, std::string* lmbcs) {
  // Only a TEXT_LIST is joined. The separator goes between entries, not after the last, so
  // ["a","b"] gives "a\0b".
  if (value.type == notes::TYPE_TEXT) return summaryText(value, lmbcs);
  std::vector<std::string> entries;
  if (!summaryTextList(value, &entries)) return false;
  lmbcs->clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) *lmbcs += '\0';
    *lmbcs += entries[i];
  }
  return true;
}

// For a NUMBER_RANGE the first double follows the RANGE header; any further entries are ignored.
bool summaryNumber(const SummaryValue& value, double* out) {
  if (value.type != notes::TYPE_NUMBER && value.type != notes::TYPE_NUMBER_RANGE) return false;
  std::size_t offset = value.type == notes::TYPE_NUMBER_RANGE ? sizeof(notes::RANGE) : 0;
  if (value.length < offset + sizeof(double)) return false;
  std::memcpy(out, value.data + offset, sizeof(double));
  return true;
}

// DeviceAddress: one number that fits a PIN (a list of exactly one number
// counts as that number); anything else stored is the unknown PIN.
std::uint32_t summaryDeviceAddress(const SummaryValue& value) {
  // Starts at 0 and stays 0 only if summaryNumber fails, and that path returns the unknown PIN.
  double number = 0;
  // A range counts as a PIN only when it holds exactly one list entry and no range entries; a list
  // of two numbers is the unknown PIN.
  if (value.type == notes::TYPE_NUMBER_RANGE) {
    notes::RANGE range{};
    if (value.length < sizeof range) return kUnknownDeviceAddress;
    std::memcpy(&range, value.data, sizeof range);
    if (range.ListEntries != 1 || range.RangeEntries != 0) return kUnknownDeviceAddress;
  }
  // Text, lists and non-finite numbers all come out as kUnknownDeviceAddress.
  if (!summaryNumber(value, &number) || !std::isfinite(number)) return kUnknownDeviceAddress;
  const double whole = std::trunc(number);
  // Fractions are dropped before the range test: 12345.9 gives 12345, while -1 or 4294967296 give
  // the unknown PIN.
  if (whole < 0 || whole > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return kUnknownDeviceAddress;
  return static_cast<std::uint32_t>(whole);
}

// Only a TYPE_TIME long enough to hold a whole TIMEDATE is copied out.
bool summaryTime(const SummaryValue& value, notes::TIMEDATE* out) {
  if (value.type != notes::TYPE_TIME || value.length < sizeof(notes::TIMEDATE)) return false;
  std::memcpy(out, value.data, sizeof(notes::TIMEDATE));
  return true;
}

// LMBCS text with NUL line separators -> native text with line feeds.
ShownText signatureText(const std::string& lmbcs) {
  // Each NUL-separated piece is converted on its own and the pieces are joined with '\n'. "ab\0cd"
  // becomes "ab\ncd", and a trailing NUL leaves a trailing line feed. `whole` is cleared as soon
  // as any line loses characters.
  ShownText text;
  std::size_t start = 0;
  while (true) {
    std::size_t nul = lmbcs.find('\0', start);
    std::string piece = lmbcs.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    ShownText line = shownText(piece.data(), piece.size());
    text.native += line.native;
    text.whole = text.whole && line.whole;
    if (nul == std::string::npos) break;
    text.native += '\n';
    start = nul + 1;
  }
  return text;
}

// Read order of the texts after Deleted/AdminDisabled (Signature has its own rule).
constexpr TextSetting kReadTexts[] = {TextSetting::Deleted,
                                      TextSetting::AdminDisabled,
                                      TextSetting::RoutingInfo,
                                      TextSetting::ServiceName,
                                      TextSetting::HostRoutingTable,
                                      TextSetting::Disabled,
                                      TextSetting::DontSaveInSentItems,
                                      TextSetting::RedirectFromSelectedFolders,
                                      TextSetting::ServiceBook,
                                      TextSetting::DefaultEmailAddress,
                                      TextSetting::AutoGenerateKey,
                                      TextSetting::KVNEncryptionKeyType,
                                      TextSetting::KVNPreviousEncryptionKeyId,
                                      TextSetting::KVNPreviousEncryptionKeyText,
                                      TextSetting::KVNCurrentEncryptionKeyId,
                                      TextSetting::KVNCurrentEncryptionKeyText,
                                      TextSetting::KVNPendingEncryptionKeyId,
                                      TextSetting::KVNPendingEncryptionKeyText,
                                      TextSetting::PIN,
                                      TextSetting::NetworkType,
                                      TextSetting::MailServer,
                                      TextSetting::MailFile,
                                      TextSetting::StateDBName,
                                      TextSetting::KVNPreviousEncryptionAESKeyId,
                                      TextSetting::KVNPreviousEncryptionAESKeyText,
                                      TextSetting::KVNCurrentEncryptionAESKeyId,
                                      TextSetting::KVNCurrentEncryptionAESKeyText,
                                      TextSetting::KVNPendingEncryptionAESKeyId,
                                      TextSetting::KVNPendingEncryptionAESKeyText,
                                      TextSetting::DeviceCapabilities,
                                      TextSetting::ServerSettings,
                                      TextSetting::DesktopDirectives,
                                      TextSetting::DataSourceID};

// ExternalServices and SQLID are read here but are not in kCommitNumbers, so commitAccountDocument
// does not write them.
constexpr NumberSetting kReadNumbers[] = {NumberSetting::DeviceIdType,
                                          NumberSetting::DeviceAddress,
                                          NumberSetting::ExternalServices,
                                          NumberSetting::OTACalendarForwardControl,
                                          NumberSetting::KVNPreviousEncryptionAESKeyType,
                                          NumberSetting::KVNCurrentEncryptionAESKeyType,
                                          NumberSetting::KVNPendingEncryptionAESKeyType,
                                          NumberSetting::SQLID};

// Commit order of the texts.
constexpr TextSetting kCommitTexts[] = {TextSetting::Signature,
                                        TextSetting::RoutingInfo,
                                        TextSetting::ServiceName,
                                        TextSetting::HostRoutingTable,
                                        TextSetting::Disabled,
                                        TextSetting::DontSaveInSentItems,
                                        TextSetting::RedirectFromSelectedFolders,
                                        TextSetting::ServiceBook,
                                        TextSetting::DefaultEmailAddress,
                                        TextSetting::AutoGenerateKey,
                                        TextSetting::KVNEncryptionKeyType,
                                        TextSetting::KVNPreviousEncryptionKeyId,
                                        TextSetting::KVNPreviousEncryptionKeyText,
                                        TextSetting::KVNCurrentEncryptionKeyId,
                                        TextSetting::KVNCurrentEncryptionKeyText,
                                        TextSetting::KVNPendingEncryptionKeyId,
                                        TextSetting::KVNPendingEncryptionKeyText,
                                        TextSetting::PIN,
                                        TextSetting::NetworkType,
                                        TextSetting::DeviceCapabilities,
                                        TextSetting::KVNPreviousEncryptionAESKeyId,
                                        TextSetting::KVNPreviousEncryptionAESKeyText,
                                        TextSetting::KVNCurrentEncryptionAESKeyId,
                                        TextSetting::KVNCurrentEncryptionAESKeyText,
                                        TextSetting::KVNPendingEncryptionAESKeyId,
                                        TextSetting::KVNPendingEncryptionAESKeyText};

// DeviceIdType, DeviceAddress, OTACalendarForwardControl and the three AES key types are the only
// numbers written back; the loop still checks each one's dirty mark.
constexpr NumberSetting kCommitNumbers[] = {NumberSetting::DeviceIdType,
                                            NumberSetting::DeviceAddress,
                                            NumberSetting::OTACalendarForwardControl,
                                            NumberSetting::KVNPreviousEncryptionAESKeyType,
                                            NumberSetting::KVNCurrentEncryptionAESKeyType,
                                            NumberSetting::KVNPendingEncryptionAESKeyType};

// Owns a compiled formula.
struct FormulaHandle {
  // Freed with OSMemFree when findAccountDocument returns, on every path after compiling.
  notes::DHANDLE handle = notes::NULLHANDLE;
  ~FormulaHandle() {
    if (handle != notes::NULLHANDLE) notes::OSMemFree(handle);
  }
};

// Wipes a text when the scope ends, however it ends; nullptr wipes nothing.
class WipedOnExit {
 public:
  // Holds the pointer only; the text must outlive this guard.
  explicit WipedOnExit(std::string* text) : _text(text) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() {
    // Wipes the bytes of the text's current size before the string releases them.
    if (_text != nullptr) win::SecureWipe(_text->data(), _text->size());
  }

 private:
  std::string* _text;
};

}  // namespace

// Search state of findAccountDocument.
struct AccountSearch {
  // Set by findAccountDocument before the search; the callback reads and fills the session through
  // it.
  NotesSession* session = nullptr;
  // Compared by loadAccountDocument against the document's Username after both are converted to
  // native text.
  std::string userName;  // native
  // Copied from the document the callback accepts; findAccountDocument then writes InCradle as 0.
  bool wantsInCradleReset = false;
  // Copied from the document the callback accepts; findAccountDocument then migrates the redirect
  // folder names.
  bool wantsFolderMove = false;

  // Called by NSFSearch once per document and returns NOERROR every time, so the search runs
  // through all of them. A document counts only when loadAccountDocument accepts it, meaning its
  // Form is Account and its Username is the user's.
  static notes::STATUS callback(void* context, notes::SEARCH_MATCH* match, notes::ITEM_TABLE* summary) {
    auto* search = static_cast<AccountSearch*>(context);
    if ((match->SERetFlags & notes::SE_FMATCH) == 0) return notes::NOERROR;
    NotesSession& session = *search->session;
    notes::NOTEID id = match->ID.NoteID;
    // The first matching document stays the user's Account document.
    if (session._accountNoteId != 0 && id != session._accountNoteId) return notes::NOERROR;
    bool inCradle = false;
    bool folders = false;
    // Loading writes into the session's settings as it reads, and only a document that passes both
    // name checks has any values stored.
    if (session.loadAccountDocument(summary, search->userName, &inCradle, &folders)) {
      session._accountNoteId = id;
      search->wantsInCradleReset = inCradle;
      search->wantsFolderMove = folders;
    }
    return notes::NOERROR;
  }
};

// Needs an open session. It checks the password and server name, replaces the held password,
// resolves the profiles path and resets both scan times to the wildcard, so that the next refresh
// reads every document again.
int NotesSession::setProfilesDatabase(const char* password, std::size_t passwordLength,
                                      const char* serverName) {
  if (!_open) return kSettingsNoSession;
  _serverName = serverName == nullptr ? "" : serverName;
  if ((password == nullptr && passwordLength > 0) ||
      (password != nullptr && !passwordFits(std::string_view(password, passwordLength))) ||
      _serverName.size() > kMaxServerName) {
    return kValueTooLong;
  }
  // The old password is wiped before the new bytes go in, so a shorter password leaves no tail of
  // the old one.
  wipePassword();
  if (passwordLength > 0) std::memcpy(_password.data(), password, passwordLength);

  std::optional<std::string> path = profilesDatabasePath(_serverName);
  if (!path) return kNotesFailure;
  _profilesPath = std::move(*path);
  // A wildcard start time makes NSFDbGetModifiedNoteTable report every document as changed.
  notes::TimeConstant(notes::TIMEDATE_WILDCARD, &_accountScanTime);
  notes::TimeConstant(notes::TIMEDATE_WILDCARD, &_policyScanTime);
  return kSettingsOk;
}

// Opens only the handles that are still 0, so repeated calls reuse what is already open;
// commitAccountDocument relies on this to open the note on the first dirty value only.
int NotesSession::openAccountNote(notes::DBHANDLE* db, notes::NOTEHANDLE* note) {
  if (db == nullptr || note == nullptr) return kNotesFailure;
  if (*db == 0) {
    notes::STATUS status = openNotesDatabase(_profilesPath.c_str(), kProfilesOpenOptions, db);
    if (status != notes::NOERROR) {
      *db = 0;
      return profilesOpenResult(status, false);
    }
  }
  if (*note == 0) {
    if (notes::NSFNoteOpen(*db, _accountNoteId, 0, note) != notes::NOERROR) {
      *note = 0;
      return kNotesFailure;
    }
  }
  return kSettingsOk;
}

// Returns kSettingsOk in every case; a null argument closes nothing.
int NotesSession::closeAccountNote(notes::DBHANDLE* db, notes::NOTEHANDLE* note) {
  if (db != nullptr && note != nullptr) closeNoteAndDatabase(*db, *note);
  return kSettingsOk;
}

// Discards pending changes on the marks refreshClears names, then rereads the configuration
// profile and, when the documents have changed, the Account document. The IT policy is applied on
// every path past the database open.
int NotesSession::refreshAccountSettings() {
  // A refresh started while one is running returns at once with success and leaves everything as
  // it is.
  if (_refreshing) return kSettingsOk;
  _refreshing = true;
  // Dropping a mark puts the value as stored back, so no unsaved change is
  // left looking saved.
  for (int mark = 0; mark < static_cast<int>(kDirtyMarkCount); ++mark) {
    // Marks 0 to 16 and 26 to 34 are dropped; 17 to 25 and 35 keep their pending values through
    // the refresh.
    if (refreshClears(mark)) _settings.discardChange(mark);
  }

  SecurityExt hook;
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  notes::DHANDLE changed = notes::NULLHANDLE;
  int result = kSettingsOk;
  // Every return after this point goes through finish, which deregisters the hook, frees the
  // change table, closes the handles and clears _refreshing.
  auto finish = [&](int code) {
    hook.deregisterPasswordHook();
    if (changed != notes::NULLHANDLE) notes::IDDestroyTable(changed);
    closeNoteAndDatabase(db, note);
    _refreshing = false;
    return code;
  };

  if (_passwordSupplied && !hook.registerPasswordHook(_password.data())) return finish(kSettingsNoSession);
  if (notes::STATUS status = openNotesDatabase(_profilesPath.c_str(), kProfilesOpenOptions, &db);
      status != notes::NOERROR) {
    db = 0;
    return finish(profilesOpenResult(status, true));
  }
  // Runs on every refresh, before the check for changed documents.
  readConfigurationProfile(db);

  // The scan time moves on only once the document was read, so a failed
  // read is tried again by the next refresh.
  notes::TIMEDATE until = _accountScanTime;
  // `until` receives the time this scan covers; it only becomes the next start time once the
  // document has been handled.
  notes::STATUS status =
      notes::NSFDbGetModifiedNoteTable(db, notes::NOTE_CLASS_DOCUMENT, _accountScanTime, &until, &changed);
  // Nothing has changed since the last scan, so nothing is read and the scan time stays where it
  // was.
  if (notes::ERR(status) == notes::ERR_NO_MODIFIED_NOTES) {
    applyITPolicyToAccount();
    return finish(kSettingsOk);
  }
  if (status != notes::NOERROR) return finish(kNotesFailure);
  // The known Account document is not among the changed documents, so no search is run and the
  // scan time moves on.
  if (_accountNoteId != 0 && !notes::IDIsPresent(changed, _accountNoteId)) {
    _accountScanTime = until;
    applyITPolicyToAccount();
    return finish(kSettingsOk);
  }
  // While no document has been accepted (_accountNoteId still 0), the scan time stays put, so each
  // later refresh searches again.
  result = findAccountDocument(&db);
  if (result == kSettingsOk && _accountNoteId != 0) _accountScanTime = until;
  applyITPolicyToAccount();
  return finish(result);
}

// The search is run on the caller's open database, and the caller keeps ownership of that handle.
// After the search the default signature and filters are set if needed, and the document then gets
// the InCradle reset and the folder migration when the loaded document asks for them.
int NotesSession::findAccountDocument(notes::DBHANDLE* db) {
  if (db == nullptr || *db == 0) return kSettingsNoSession;
  char userLmbcs[notes::MAXUSERNAME + 1] = {};
  if (notes::SECKFMGetUserName(userLmbcs) != notes::NOERROR) return kNotesFailure;

  AccountSearch search;
  search.session = this;
  // The native form of the name is what loadAccountDocument compares Username against.
  search.userName = detail::toNative(userLmbcs, std::strlen(userLmbcs));

  // The name goes into a formula string literal: escaped, and refused when
  // it cannot be written as one.
  std::u16string wideName;
  lmbcsToWide(userLmbcs, -1, &wideName);
  // Returns no value when the name cannot be put into a formula literal; the search is then not
  // run.
  auto formula = accountSelectionFormula(wideName);
  if (!formula) {
    Log(qvlog::kLogFailure, "LM_0448\tThe user name cannot be used to find the Account document.");
    return kNotesFailure;
  }
  LmbcsText formulaText(*formula);
  // The compiled text's length goes into a WORD, so a formula too long for Notes text is refused
  // first.
  if (!formulaText.fitsNotesText()) return kNotesFailure;
  FormulaHandle compiled;
  notes::WORD formulaLength = 0;
  notes::STATUS compileError = 0;
  notes::WORD line = 0, column = 0, offset = 0, length = 0;
  // The compile error position outputs are not used; any failure simply returns kNotesFailure.
  if (notes::NSFFormulaCompile(nullptr, 0, formulaText.text(), formulaText.length(), &compiled.handle,
                               &formulaLength, &compileError, &line, &column, &offset,
                               &length) != notes::NOERROR) {
    return kNotesFailure;
  }
  if (notes::NSFSearch(*db, compiled.handle, nullptr, notes::SEARCH_SUMMARY, notes::NOTE_CLASS_DOCUMENT,
                       nullptr, &AccountSearch::callback, &search, nullptr) != notes::NOERROR) {
    return kNotesFailure;
  }

  // The default signature is applied only when there is no PIN (DeviceAddress 0) and the signature
  // is empty. It goes through setTextSetting, so it is a pending change that a later commit
  // writes.
  if (_settings.number(NumberSetting::DeviceAddress) == 0 && _settings.text(TextSetting::Signature).empty()) {
    _settings.setTextSetting("Signature", _defaultSignature);
  }
  if (_settings.blobLength() == 0) {
    // An empty filter blob gets the starting filter set, also as a pending change rather than a
    // stored value.
    _settings.setSettingsBlob(kDefaultFilterBlob, static_cast<std::int32_t>(sizeof kDefaultFilterBlob));
  }

  notes::NOTEHANDLE note = 0;
  int result = kSettingsOk;
  // This needs the note id set by the callback; openAccountNote opens the note once and the folder
  // step below reuses it.
  if (search.wantsInCradleReset) {
    result = openAccountNote(db, &note);
    if (result == kSettingsOk) {
      notes::NUMBER zero = 0;
      if (notes::NSFItemSetNumber(note, "InCradle", &zero) != notes::NOERROR ||
          notes::NSFNoteUpdate(note, 0) != notes::NOERROR) {
        result = kNotesFailure;
      }
    }
  }
  // The folder migration runs only when the InCradle step did not fail.
  if (result == kSettingsOk && search.wantsFolderMove) {
    result = openAccountNote(db, &note);
    if (result == kSettingsOk) result = migrateRedirectFolderNames(note);
  }
  // Only the note is closed here; the database handle goes back to the caller.
  if (note != 0) notes::NSFNoteClose(note);
  return result;
}

// Accepts the document only if its Form reads "Account" and its Username equals `userName`, which
// is checked before anything is stored. Only then are its values stored as read values, which also
// set their stored forms.
bool NotesSession::loadAccountDocument(const void* summary, const std::string& userName,
                                       bool* wantsInCradleReset, bool* wantsFolderMove) {
  // The name limit is in bytes: kMaxUserName characters times the widest character of the native
  // code page.
  if (summary == nullptr || userName.size() > kMaxUserName * win::MaxCharSize()) return false;
  SummaryValue value;
  std::string lmbcs;
  if (!locate(summary, "Form", &value) || !summaryText(value, &lmbcs) ||
      detail::toNative(lmbcs.data(), lmbcs.size()) != "Account") {
    return false;
  }
  if (!locate(summary, "Username", &value) || !summaryText(value, &lmbcs) ||
      detail::toNative(lmbcs.data(), lmbcs.size()) != userName) {
    return false;
  }

  // A Signature item that is present is stored even when it is empty or unreadable, and then
  // replaces the old signature with "". Other texts that are absent or empty keep their previous
  // values.
  if (notes::NSFLocateSummaryValue(summary, "Signature", nullptr, nullptr, nullptr)) {
    ShownText signature;
    if (locate(summary, "Signature", &value) && summaryLines(value, &lmbcs)) signature = signatureText(lmbcs);
    Log(qvlog::kLogInfo, "LM_0446\tREAD PROPERTY: %s VALUE: %s", "Signature", signature.native.c_str());
    _settings.storeText(TextSetting::Signature, std::move(signature.native), signature.whole);
  }

  // Cleared on each load, so a document without ITPolicyID leaves no policy id from an earlier
  // read.
  _itPolicyNoteId = 0;
  double number = 0;
  if (locate(summary, "ITPolicyID", &value) && summaryNumber(value, &number)) {
    _itPolicyNoteId = truncateNumber(number);
    Log(qvlog::kLogInfo, "LM_0447\tREAD PROPERTY: %s VALUE: %lu", "ITPolicyID",
        static_cast<unsigned long>(_itPolicyNoteId));
  }

  for (TextSetting id : kReadTexts) {
    const TextSettingInfo& info = textSettingInfo(id);
    if (!locate(summary, info.name, &value) || !summaryText(value, &lmbcs)) continue;
    // `whole` false records that the native code page lacked some characters; UserSettings uses
    // this to guard against '?' replacing them.
    ShownText text = shownText(lmbcs.data(), lmbcs.size());
    Log(qvlog::kLogInfo, "LM_0446\tREAD PROPERTY: %s VALUE: %s", info.name,
        info.secret ? "" : text.native.c_str());
    _settings.storeText(id, std::move(text.native), text.whole);
  }
  for (NumberSetting id : kReadNumbers) {
    const NumberSettingInfo& info = numberSettingInfo(id);
    if (!locate(summary, info.name, &value)) continue;
    std::uint32_t n = 0;
    // DeviceAddress follows its own rules: anything not one PIN number is stored as
    // kUnknownDeviceAddress and logged, instead of being skipped.
    if (id == NumberSetting::DeviceAddress) {
      n = summaryDeviceAddress(value);
      if (n == kUnknownDeviceAddress)
        Log(qvlog::kLogFailure,
            "LM_0451\tThe stored DeviceAddress is not one PIN number; the PIN is unknown.\ttype: %u",
            static_cast<unsigned>(value.type));
    } else {
      // Other numbers stored in a non-number form are skipped, and their previous values stay.
      if (!summaryNumber(value, &number)) continue;
      n = truncateNumber(number);
    }
    Log(qvlog::kLogInfo, "LM_0447\tREAD PROPERTY: %s VALUE: %lu", info.name, static_cast<unsigned long>(n));
    _settings.storeNumber(id, n);
  }
  for (int i = 0; i < static_cast<int>(TimeSetting::Count); ++i) {
    auto id = static_cast<TimeSetting>(i);
    notes::TIMEDATE time;
    // Times not stored as TYPE_TIME keep their previous values.
    if (!locate(summary, timeSettingInfo(id).name, &value) || !summaryTime(value, &time)) continue;
    _settings.storeTime(id, timeDateToTime(time));
  }

  // Without a filter codec the blob is left as it was.
  if (FilterCodec* filters = sessionSeams().filters) {
    std::vector<std::uint8_t> blob(kFilterBlobCapacity);
    std::uint32_t length = 0;
    filters->loadFilters(summary, blob.data(), static_cast<std::uint32_t>(blob.size()), &length);
    // A reported length at or above the capacity becomes 0, so storeBlob, which refuses 30720
    // bytes or more, stores an empty blob instead of failing.
    if (length >= kFilterBlobCapacity) length = 0;
    _settings.storeBlob(blob.data(), length);
  }

  *wantsInCradleReset = notes::NSFLocateSummaryValue(summary, "InCradleFlag", nullptr, nullptr, nullptr) ||
                        !notes::NSFLocateSummaryValue(summary, "InCradle", nullptr, nullptr, nullptr);
  *wantsFolderMove = notes::NSFLocateSummaryValue(summary, "RedirectFolderNames", nullptr, nullptr, nullptr);
  // Reaching here means the document was accepted. The flags just set ask for InCradle to be reset
  // when InCradleFlag exists or InCradle is missing, and for a folder migration when
  // RedirectFolderNames exists.
  return true;
}

int NotesSession::commitAccountDocument(const char* itemName) {
  // The signature counts as held, in native bytes (the program's ANSI code
  // page, as sent); the program tells the user the excess in the same count.
  if (_settings.text(TextSetting::Signature).size() + _settings.blobLength() > kFilterBlobCapacity) {
    // Example: a signature of 30000 bytes plus an 800-byte blob is 30800, more than 30720, so
    // nothing is opened or written and every mark stays set.
    return kCommitTooLarge;
  }
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  std::vector<int> written;
  auto finish = [&](int code) {
    closeNoteAndDatabase(db, note);
    return code;
  };

  // Puts every dirty value into the Account note (opened on the first one);
  // `log` names each committed value once, not again on a retry.
  auto writeDirty = [&](bool log) -> int {
    // Cleared so that after a retry the list holds only the marks the second pass wrote.
    written.clear();
    for (TextSetting id : kCommitTexts) {
      const TextSettingInfo& info = textSettingInfo(id);
      if (!_settings.isDirty(info.mark)) continue;
      // `itemName` narrows only the texts; dirty numbers, times and the filter blob are written
      // whatever it names.
      if (itemName != nullptr && std::strcmp(itemName, info.name) != 0) continue;
      if (int code = openAccountNote(&db, &note); code != kSettingsOk) return code;
      const std::string& text = _settings.text(id);
      // The native length is checked first; the converted LMBCS form must then also fit the WORD
      // length NSFItemSetText takes.
      if (text.size() > kMaxItemText) return kValueTooLong;
      std::string lmbcs = detail::toLmbcs(text);
      // A secret's converted copy is wiped on every way out, failures included.
      const WipedOnExit wipeCopy(info.secret ? &lmbcs : nullptr);
      if (lmbcs.size() > 0xFFFF) return kValueTooLong;
      if (notes::NSFItemSetText(note, info.name, lmbcs.data(), static_cast<notes::WORD>(lmbcs.size())) !=
          notes::NOERROR) {
        return kNotesFailure;
      }
      if (log) {
        Log(qvlog::kLogInfo, "LM_0444\tCOMMIT PROPERTY: %s VALUE: %s", info.name,
            info.secret ? "" : text.c_str());
      }
      // A mark is recorded only after its item is set on the note; it is cleared only once the
      // note update succeeds.
      written.push_back(info.mark);
    }
    for (NumberSetting id : kCommitNumbers) {
      const NumberSettingInfo& info = numberSettingInfo(id);
      if (!_settings.isDirty(info.mark)) continue;
      if (int code = openAccountNote(&db, &note); code != kSettingsOk) return code;
      notes::NUMBER value = _settings.number(id);
      if (notes::NSFItemSetNumber(note, info.name, &value) != notes::NOERROR) return kNotesFailure;
      if (log) {
        Log(qvlog::kLogInfo, "LM_0445\tCOMMIT PROPERTY: %s VALUE: %lu", info.name,
            static_cast<unsigned long>(_settings.number(id)));
      }
      written.push_back(info.mark);
    }
    for (int i = 0; i < static_cast<int>(TimeSetting::Count); ++i) {
      auto id = static_cast<TimeSetting>(i);
      const TimeSettingInfo& info = timeSettingInfo(id);
      if (!_settings.isDirty(info.mark)) continue;
      if (int code = openAccountNote(&db, &note); code != kSettingsOk) return code;
      notes::TIMEDATE time;
      // A time that cannot be converted stops the commit; the marks written so far are not
      // cleared.
      if (!timeToTimeDate(_settings.time(id), &time)) return kNotesFailure;
      if (notes::NSFItemSetTime(note, info.name, &time) != notes::NOERROR) return kNotesFailure;
      written.push_back(info.mark);
    }
    // Without a filter codec the blob's mark stays set and the blob is not written.
    if (_settings.isDirty(kMarkFilterBlob)) {
      if (FilterCodec* filters = sessionSeams().filters) {
        if (int code = openAccountNote(&db, &note); code != kSettingsOk) return code;
        if (int code = filters->saveFilters(_settings, note); code != kSettingsOk) return code;
        written.push_back(kMarkFilterBlob);
      }
    }
    return kSettingsOk;
  };

  // A failure in either pass returns without clearing any mark, so every value stays pending.
  if (int code = writeDirty(true); code != kSettingsOk) return finish(code);
  // A note of 0 means nothing was dirty, so there is nothing to update.
  if (note != 0) {
    notes::STATUS status = notes::NSFNoteUpdate(note, 0);
    if (notes::ERR(status) == notes::ERR_CONFLICT) {
      // The document was saved elsewhere (the server, another program) since
      // it was opened: the same values go once more onto a fresh copy, so
      // neither that change nor this one is lost.
      Log(qvlog::kLogInfo, "LM_0449\tThe Account document changed while it was saved; saving again.");
      // The database stays open; zeroing the note makes the second pass open a fresh copy through
      // openAccountNote.
      notes::NSFNoteClose(note);
      note = 0;
      if (int code = writeDirty(false); code != kSettingsOk) return finish(code);
      // A second conflict counts as a failure: the check below returns kNotesFailure.
      status = note != 0 ? notes::NSFNoteUpdate(note, 0) : notes::NOERROR;
    }
    if (status != notes::NOERROR) return finish(kNotesFailure);
  }
  // Only what reached the database counts as saved. The marks go before the
  // folder selection is saved: that opens the sync database, whose refresh
  // would otherwise put back the values from before this commit.
  for (int mark : written) _settings.markWritten(mark);
  // The commit's result is the folder list's result, even when the Account document itself was
  // saved.
  const int folders = commitFolderList();
  // The failure is logged only when the Account document was actually saved in this commit.
  if (folders != kSettingsOk && note != 0) {
    // Part of the Apply was stored: the log says which, and the folder
    // selection, still pending, goes again with the next commit.
    Log(qvlog::kLogFailure,
        "LM_0450\tThe Account document was saved; the folder selection could not be saved.  Error code: %i",
        folders);
  }
  return finish(folders);
}

// Refreshes, checks that the Account note can be opened, and commits every pending change,
// including the defaults findAccountDocument set. Only then does it report a deleted or disabled
// account.
int NotesSession::openAccountSettings() {
  if (int code = refreshAccountSettings(); code != kSettingsOk) return code;
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  int probe = openAccountNote(&db, &note);
  closeAccountNote(&db, &note);
  if (probe != kSettingsOk) return probe;
  if (int code = commitAccountDocument(nullptr); code != kSettingsOk) return code;
  // The text "1" is the only value that reports a deleted account; any other text is treated as
  // not deleted.
  if (_settings.text(TextSetting::Deleted) == "1") return kAccountDeleted;
  if (_settings.text(TextSetting::AdminDisabled) == "1") return kAccountDisabled;
  return kSettingsOk;
}

}  // namespace qvnotes
