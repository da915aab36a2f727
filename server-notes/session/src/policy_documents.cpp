// The configuration profile, the IT-policy document and its delivery record.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "notes/errors.h"
#include "notes/idtable.h"
#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/notes_thread.h"

namespace qvnotes {

namespace {

// Upper limits on the text read from an item: 4096 bytes for server capabilities and 0x8800 for
// the other text items.
constexpr notes::WORD kCapabilitiesBuffer = 4096;
constexpr notes::WORD kTextBuffer = 0x8800;

bool hasItem(notes::NOTEHANDLE note, const char* name) {
  // The null output pointers make this a presence test only.
  return notes::NSFItemInfo(note, name, static_cast<notes::WORD>(std::strlen(name)), nullptr, nullptr,
                            nullptr, nullptr) == notes::NOERROR;
}

bool readNumber(notes::NOTEHANDLE note, const char* name, double* out) {
  // NaN and infinite values are treated like a missing item.
  return hasItem(note, name) && notes::NSFItemGetNumber(note, name, out) && std::isfinite(*out);
}

// The raw text of an item (LMBCS) when it is there and not empty.
bool readText(notes::NOTEHANDLE note, const char* name, notes::WORD bufferSize, std::string* lmbcs) {
  if (!hasItem(note, name)) return false;
  std::vector<char> buffer(bufferSize);
  notes::WORD length = notes::NSFItemGetText(note, name, buffer.data(), bufferSize);
  // An empty item is treated like a missing one.
  if (length == 0) return false;
  lmbcs->assign(buffer.data(), length);
  return true;
}

// Truncates toward zero, so 0.7 counts as zero and -1.5 as nonzero.
bool nonZero(double value) { return static_cast<long long>(std::trunc(value)) != 0; }

// An item's value bytes after the type word; false for a missing item or a
// value too short to hold the type word.
bool readBinary(notes::NOTEHANDLE note, const char* name, std::vector<std::uint8_t>* out) {
  notes::BLOCKID valueBlock;
  notes::DWORD valueLength = 0;
  if (notes::NSFItemInfo(note, name, static_cast<notes::WORD>(std::strlen(name)), nullptr, nullptr,
                         &valueBlock, &valueLength) != notes::NOERROR) {
    return false;
  }
  // The first two bytes are the item's type word. A value of exactly two bytes gives an empty
  // vector and true.
  if (valueLength < 2) return false;
  const auto* bytes = notes::OSLockBlock<const std::uint8_t>(valueBlock);
  if (bytes == nullptr) return false;
  // The bytes are copied out before the block is unlocked, so out stays valid afterwards.
  out->assign(bytes + 2, bytes + valueLength);
  notes::OSUnlockBlock(valueBlock);
  return true;
}

}  // namespace

void NotesSession::readConfigurationProfile(notes::DBHANDLE db) {
  // Everything is reset first, so a missing profile or missing items leave zeros and empty texts
  // rather than values from an earlier read.
  _settings.externalServicesFlag = 0;
  _settings.otaFolderManagementServerSupport = 0;
  _settings.alpEnabled = 0;
  _settings.otaCalendarEnable = 0;
  _settings.setConfigText(TextSetting::ServerCapabilities, "");
  _settings.setConfigText(TextSetting::ServerSettings, "");
  _settings.setConfigText(TextSetting::DesktopDirectives, "");

  notes::NOTEHANDLE note = 0;
  if (notes::NSFProfileOpen(db, kConfigurationProfile,
                            static_cast<notes::WORD>(std::strlen(kConfigurationProfile)), nullptr, 0,
                            notes::TRUE, &note) != notes::NOERROR) {
    return;
  }
  double number = 0;
  if (readNumber(note, "ExternalServices", &number)) _settings.externalServicesFlag = nonZero(number) ? 1 : 0;
  // Server support is read only when folder management is enabled. The second read reuses number
  // after nonZero has already tested the first value.
  if (readNumber(note, "OTAFolderManagementEnabled", &number) && nonZero(number) &&
      readNumber(note, "OTAFolderManagementServerSupport", &number)) {
    // Stored as a truncated integer, so 3.9 becomes 3.
    _settings.otaFolderManagementServerSupport =
        static_cast<std::uint32_t>(static_cast<long long>(std::trunc(number)));
  }
  if (readNumber(note, "ALPEnabled", &number)) _settings.alpEnabled = nonZero(number) ? 1 : 0;
  if (readNumber(note, "OTACalendarEnable", &number)) _settings.otaCalendarEnable = nonZero(number) ? 1 : 0;
  std::string text;
  // The capabilities text is kept as Notes stores it; the XML reader takes
  // it together with the settings text.
  if (readText(note, "ServerCapabilities", kCapabilitiesBuffer, &text)) {
    _settings.setConfigText(TextSetting::ServerCapabilities, text);
  }
  if (readText(note, "ServerSettings", kTextBuffer, &text)) {
    // Unlike the capabilities, these two texts are converted to the native code page before they
    // are stored.
    _settings.setConfigText(TextSetting::ServerSettings, detail::toNative(text.data(), text.size()));
  }
  if (readText(note, "DesktopDirectives", kTextBuffer, &text)) {
    _settings.setConfigText(TextSetting::DesktopDirectives, detail::toNative(text.data(), text.size()));
  }
  notes::NSFNoteClose(note);
}

bool NotesSession::loadITPolicy() {
  // Without a running runtime the cached policy is cleared and false is returned.
  if (!_open) {
    _policy.reset();
    return false;
  }
  NotesThreadScope thread;
  // With no policy note ID the cached policy is kept as it is, and the call still counts as
  // success.
  if (_itPolicyNoteId == 0) return true;

  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  auto fail = [&] {
    _policy.reset();
    closeNoteAndDatabase(db, note);
    return false;
  };
  if (openNotesDatabase(_profilesPath.c_str(), kProfilesOpenOptions, &db) != notes::NOERROR) {
    // db is zeroed so that fail() does not close a handle that was never opened.
    db = 0;
    return fail();
  }
  notes::TIMEDATE until = _policyScanTime;
  notes::DHANDLE changed = notes::NULLHANDLE;
  // Asks whether any document changed since _policyScanTime. The table of changed notes is
  // destroyed at once, because only the status matters.
  notes::STATUS status =
      notes::NSFDbGetModifiedNoteTable(db, notes::NOTE_CLASS_DOCUMENT, _policyScanTime, &until, &changed);
  if (changed != notes::NULLHANDLE) notes::IDDestroyTable(changed);
  // If nothing changed, the cached policy stays as it is and the scan time does not move.
  if (notes::ERR(status) == notes::ERR_NO_MODIFIED_NOTES) {
    closeNoteAndDatabase(db, note);
    return true;
  }
  if (status != notes::NOERROR) return fail();

  // The cache is reset before the note is opened, so any later failure leaves no part of the old
  // policy in the reset fields.
  _policy.reset();
  if (notes::NSFNoteOpen(db, _itPolicyNoteId, 0, &note) != notes::NOERROR) {
    note = 0;
    return fail();
  }
  _policy.present = 1;
  // The sent time comes from the account settings, not from the policy note.
  _policy.sentTime = _settings.time(TimeSetting::ITPolicySentTime);
  std::string text;
  if (readText(note, "ITPolicyDisplayName", kTextBuffer, &text)) {
    _policy.setDisplayName(detail::toNative(text.data(), text.size()));
  }
  std::vector<std::uint8_t> bytes;
  if (readBinary(note, "ITPolicyDevicePolicy", &bytes)) {
    _policy.setDevicePolicy(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  if (readBinary(note, "ITPolicyDesktopPolicy", &bytes)) {
    _policy.setDesktopPolicy(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The parse result is not checked, so fields set before a bad record stay set.
    _policy.desktop.parseDesktopPolicy(bytes.data(), bytes.size());
  }
  closeNoteAndDatabase(db, note);
  // Moves on only now, so a failed read is tried again.
  _policyScanTime = until;
  return true;
}

const ITPolicyInfo& NotesSession::getITPolicyInfo() {
  (void)loadITPolicy();
  return _policy;
}

void NotesSession::applyITPolicyToAccount() {
  const ITPolicyInfo& policy = getITPolicyInfo();
  // Account settings change only when a policy note was read.
  if (policy.present != 1) return;
  if (!policy.desktop.signature.empty()) _settings.setTextSetting("Signature", policy.desktop.signature);
  // "1" means: do not keep a copy in Sent Items.
  if (policy.desktop.hasSaveSentItems == 1) {
    // Example: saveSentItems 0 stores "1"; a saveSentItems of 1 stores "0". Nothing is written
    // when the tag was never seen.
    _settings.setTextSetting("DontSaveInSentItems", policy.desktop.saveSentItems == 0 ? "1" : "0");
  }
}

int NotesSession::recordITPolicyReceived(std::uint32_t seconds, bool delivered) {
  if (!_open) return kNotesFailure;
  NotesThreadScope thread;
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  int result = openAccountNote(&db, &note);
  if (result == kSettingsOk) {
    notes::TIMEDATE time;
    notes::NUMBER status = delivered ? 1.0 : 0.0;
    // The || chain stops at the first failure, so later items are not written and the note is not
    // updated.
    if (!timeToTimeDate(seconds, &time) ||
        notes::NSFItemSetTime(note, "ITPolicyReceivedTime", &time) != notes::NOERROR ||
        notes::NSFItemSetNumber(note, "ITPolicyDeviceInjectionStatus", &status) != notes::NOERROR ||
        notes::NSFNoteUpdate(note, 0) != notes::NOERROR) {
      result = kNotesFailure;
    }
  }
  // Called on every path, including when opening the account note failed.
  closeAccountNote(&db, &note);
  return result;
}

}  // namespace qvnotes
