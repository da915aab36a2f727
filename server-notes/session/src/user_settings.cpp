/*
 * Holds an account's settings in three name-indexed tables (text, number, time) plus a filter
 * blob. Each value has a working copy and a stored copy. The store functions load both copies from
 * the document. Setters change only the working copy and raise the entry's mark. markWritten
 * copies working to stored once saved, and discardChange copies stored back over working. Both
 * clear the mark.
 */
#include "qvnotes/user_settings.h"

#include <algorithm>
#include <cstring>

namespace qvnotes {

namespace {

// Order follows TextSetting.
constexpr TextSettingInfo kTexts[] = {
    {"Signature", 0, true, true, false},
    {"Deleted", -1, false, false, false},
    {"AdminDisabled", -1, false, false, false},
    {"RoutingInfo", 1, true, true, false},
    {"ServiceName", 2, true, true, false},
    {"HostRoutingTable", 3, true, true, false},
    {"Disabled", 4, true, true, false},
    {"DontSaveInSentItems", 5, true, true, false},
    {"RedirectFromSelectedFolders", 6, true, true, false},
    {"ServiceBook", 7, true, true, false},
    {"DefaultEmailAddress", 8, true, true, false},
    {"AutoGenerateKey", 9, true, true, false},
    {"KVNEncryptionKeyType", 10, true, true, false},
    {"KVNPreviousEncryptionKeyId", 11, true, true, false},
    {"KVNPreviousEncryptionKeyText", 12, true, true, true},
    {"KVNCurrentEncryptionKeyId", 13, true, true, false},
    {"KVNCurrentEncryptionKeyText", 14, true, true, true},
    {"KVNPendingEncryptionKeyId", 15, true, true, false},
    {"KVNPendingEncryptionKeyText", 16, true, true, true},
    {"PIN", 26, true, true, false},
    {"NetworkType", 27, true, true, false},
    {"ServerCapabilities", -1, true, false, false},
    {"ServerSettings", -1, true, false, false},
    {"DesktopDirectives", -1, true, false, false},
    {"DeviceCapabilities", 35, true, true, false},
    {"KVNPreviousEncryptionAESKeyId", 17, true, true, false},
    {"KVNPreviousEncryptionAESKeyText", 18, true, true, true},
    {"KVNCurrentEncryptionAESKeyId", 20, true, true, false},
    {"KVNCurrentEncryptionAESKeyText", 21, true, true, true},
    {"KVNPendingEncryptionAESKeyId", 23, true, true, false},
    {"KVNPendingEncryptionAESKeyText", 24, true, true, true},
    {"DataSourceID", -1, true, false, false},
    {"MailServer", -1, true, false, false},
    {"MailFile", -1, true, false, false},
    {"StateDBName", -1, true, false, false},
};
// Each table must match its enum's length, because an enum value is used directly as a table
// index.
static_assert(std::size(kTexts) == static_cast<std::size_t>(TextSetting::Count));

constexpr NumberSettingInfo kNumbers[] = {
    {"DeviceIdType", 28},
    {"DeviceAddress", 29},
    {"OTACalendarForwardControl", 34},
    {"KVNPreviousEncryptionAESKeyType", 19},
    {"KVNCurrentEncryptionAESKeyType", 22},
    {"KVNPendingEncryptionAESKeyType", 25},
    {"SQLID", -1},
    {"ExternalServices", -1},
};
static_assert(std::size(kNumbers) == static_cast<std::size_t>(NumberSetting::Count));

constexpr TimeSettingInfo kTimes[] = {{"KeyDate", 30}, {"PINTime", 31}, {"ITPolicySentTime", 32}};
static_assert(std::size(kTimes) == static_cast<std::size_t>(TimeSetting::Count));

// Exact, case-sensitive name match; returns -1 when the name is absent.
template <typename Info, std::size_t N>
int findByName(const Info (&table)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == table[i].name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const TextSettingInfo& textSettingInfo(TextSetting id) { return kTexts[static_cast<std::size_t>(id)]; }
const NumberSettingInfo& numberSettingInfo(NumberSetting id) {
  return kNumbers[static_cast<std::size_t>(id)];
}
const TimeSettingInfo& timeSettingInfo(TimeSetting id) { return kTimes[static_cast<std::size_t>(id)]; }

int UserSettings::getTextSetting(std::string_view name, std::string* out) const {
  int i = findByName(kTexts, name);
  // Unknown names, names that are not gettable, and a null out all give kUnknownSetting.
  if (i < 0 || !kTexts[i].gettable || out == nullptr) return kUnknownSetting;
  *out = _texts[static_cast<std::size_t>(i)];
  return kSettingsOk;
}

int UserSettings::setTextSetting(std::string_view name, std::string_view value) {
  int i = findByName(kTexts, name);
  // Unknown or non-settable names are ignored and still report kSettingsOk.
  if (i < 0 || !kTexts[i].settable) return kSettingsOk;
  const auto at = static_cast<std::size_t>(i);
  // A text loaded with loss (whole false in storeText) was shown to the client in its lossy form.
  // Getting exactly that text back means no edit, so any pending change is discarded and the
  // document keeps its own value.
  if (_shownWithLoss[at] && value == _storedTexts[at]) {
    // The text as shown: the document keeps what it holds.
    if (kTexts[i].mark >= 0) discardChange(kTexts[i].mark);
    return kSettingsOk;
  }
  std::string& current = _texts[at];
  // Resetting the same value leaves the mark as it was.
  if (current == value) return kSettingsOk;
  current.assign(value);
  setMark(kTexts[i].mark);
  return kSettingsOk;
}

// Refuses once a change to a lossy-shown text that still contains '?'. For example, with stored
// "Caf?", sending "Caf? x" returns true. Sending the same text again over the same stored text
// returns false. Unchanged text, or text with no '?', is never refused.
bool UserSettings::refusesShownLoss(TextSetting id, std::string_view value) {
  const std::size_t at = index(id);
  if (!_shownWithLoss[at] || value == _storedTexts[at] || value.find('?') == std::string_view::npos) {
    return false;
  }
  // Sent again after the refusal: the user was told what the '?' shown stand for.
  ShownLossRefusal& refusal = _refusals[at];
  if (refusal.text == value && refusal.over == _storedTexts[at]) return false;
  refusal = {std::string(value), _storedTexts[at]};
  return true;
}

int UserSettings::getNumberSetting(std::string_view name, std::uint32_t* out) const {
  if (out == nullptr) return kUnknownSetting;
  // This name is answered from a public field before the table lookup. No setter here changes it.
  if (name == "OTAFolderManagementServerSupport") {
    *out = otaFolderManagementServerSupport;
    return kSettingsOk;
  }
  int i = findByName(kNumbers, name);
  if (i < 0) return kUnknownSetting;
  *out = _numbers[static_cast<std::size_t>(i)];
  return kSettingsOk;
}

int UserSettings::setNumberSetting(std::string_view name, std::uint32_t value) {
  int i = findByName(kNumbers, name);
  // Numbers whose mark is negative are read-only and are ignored.
  if (i < 0 || kNumbers[i].mark < 0) return kSettingsOk;
  std::uint32_t& current = _numbers[static_cast<std::size_t>(i)];
  if (current == value) return kSettingsOk;
  current = value;
  setMark(kNumbers[i].mark);
  return kSettingsOk;
}

int UserSettings::getFlagSetting(std::string_view name, std::uint8_t* out) const {
  if (out == nullptr) return kUnknownSetting;
  if (name == "ExternalServices") {
    *out = externalServicesFlag;
  } else if (name == "ALPEnabled") {
    *out = alpEnabled;
  } else if (name == "OTACalendarEnable") {
    *out = otaCalendarEnable;
  } else {
    return kUnknownSetting;
  }
  return kSettingsOk;
}

int UserSettings::getTimeSetting(std::string_view name, std::uint32_t* out) const {
  int i = findByName(kTimes, name);
  if (i < 0 || out == nullptr) return kUnknownSetting;
  *out = _times[static_cast<std::size_t>(i)];
  return kSettingsOk;
}

int UserSettings::setTimeSetting(std::string_view name, std::uint32_t value) {
  int i = findByName(kTimes, name);
  if (i < 0) return kSettingsOk;
  std::uint32_t& current = _times[static_cast<std::size_t>(i)];
  if (current == value) return kSettingsOk;
  current = value;
  setMark(kTimes[i].mark);
  return kSettingsOk;
}

std::uint32_t UserSettings::getSettingsBlob(std::uint8_t* buffer, std::uint32_t size) const {
  // The buffer must be strictly larger than the blob, so a 14-byte blob needs size 15 or more. A
  // return of 0 means nothing was copied.
  if (buffer == nullptr || _blobLength >= size) return 0;
  std::memcpy(buffer, _blob.data(), _blobLength);
  return _blobLength;
}

int UserSettings::setSettingsBlob(const std::uint8_t* data, std::int32_t length) {
  // Length must be below kFilterBlobCapacity, and null data is accepted only with length 0.
  if (length < 0 || static_cast<std::size_t>(length) >= kFilterBlobCapacity ||
      (data == nullptr && length > 0)) {
    return kValueTooLong;
  }
  auto size = static_cast<std::uint32_t>(length);
  // The same length and bytes leave the mark untouched.
  if (size == _blobLength && (size == 0 || std::memcmp(data, _blob.data(), size) == 0)) return kSettingsOk;
  if (size > 0) std::memcpy(_blob.data(), data, size);
  _blobLength = size;
  setMark(kMarkFilterBlob);
  return kSettingsOk;
}

void UserSettings::storeText(TextSetting id, std::string value, bool whole) {
  // whole false records that value is a lossy form. Both copies start equal, so nothing is dirty.
  _shownWithLoss[index(id)] = !whole;
  _storedTexts[index(id)] = value;
  _texts[index(id)] = std::move(value);
}

void UserSettings::storeNumber(NumberSetting id, std::uint32_t value) {
  _storedNumbers[index(id)] = value;
  _numbers[index(id)] = value;
}

void UserSettings::storeTime(TimeSetting id, std::uint32_t value) {
  _storedTimes[index(id)] = value;
  _times[index(id)] = value;
}

// Loads the blob into both copies under the same limits as setSettingsBlob, returning false
// instead of an error code.
bool UserSettings::storeBlob(const std::uint8_t* data, std::uint32_t length) {
  if (length >= kFilterBlobCapacity || (data == nullptr && length > 0)) return false;
  if (length > 0) {
    std::memcpy(_blob.data(), data, length);
    std::memcpy(_storedBlob.data(), data, length);
  }
  _blobLength = _storedBlobLength = length;
  return true;
}

bool UserSettings::anyDirty() const {
  return std::any_of(_marks.begin(), _marks.end(), [](std::uint8_t m) { return m != 0; });
}

namespace {

// Calls f(kind, index) for the value behind a mark: 0 text, 1 number, 2 time, 3 blob.
template <typename F>
void forMark(int mark, F&& f) {
  // The blob has its own mark. Other marks go to the first entry that carries them, searching
  // texts, then numbers, then times. A mark no entry carries calls nothing.
  if (mark == kMarkFilterBlob) {
    f(3, 0);
    return;
  }
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (kTexts[i].mark == mark) return f(0, i);
  }
  for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
    if (kNumbers[i].mark == mark) return f(1, i);
  }
  for (std::size_t i = 0; i < std::size(kTimes); ++i) {
    if (kTimes[i].mark == mark) return f(2, i);
  }
}

}  // namespace

void UserSettings::markWritten(int mark) {
  forMark(mark, [&](int kind, std::size_t i) {
    switch (kind) {
      case 0:
        _storedTexts[i] = _texts[i];
        // Once written, the document holds the text in full, so the lossy flag is cleared.
        _shownWithLoss[i] = false;
        break;
      case 1:
        _storedNumbers[i] = _numbers[i];
        break;
      case 2:
        _storedTimes[i] = _times[i];
        break;
      default:
        std::memcpy(_storedBlob.data(), _blob.data(), _blobLength);
        _storedBlobLength = _blobLength;
        break;
    }
  });
  // at() bounds-checks the mark index.
  _marks.at(static_cast<std::size_t>(mark)) = 0;
}

void UserSettings::discardChange(int mark) {
  // A clean mark is left alone, so its working value is not overwritten.
  if (_marks.at(static_cast<std::size_t>(mark)) == 0) return;
  forMark(mark, [&](int kind, std::size_t i) {
    switch (kind) {
      case 0:
        _texts[i] = _storedTexts[i];
        break;
      case 1:
        _numbers[i] = _storedNumbers[i];
        break;
      case 2:
        _times[i] = _storedTimes[i];
        break;
      default:
        std::memcpy(_blob.data(), _storedBlob.data(), _storedBlobLength);
        _blobLength = _storedBlobLength;
        break;
    }
  });
  _marks.at(static_cast<std::size_t>(mark)) = 0;
}

}  // namespace qvnotes
