// UserSettings: the in-memory copy of the user's Account settings, read and
// changed only by item name, with one dirty mark per changeable item.
//
// Each value also keeps the form it last had in the Account document (as
// read or as committed), so that dropping a mark can put the stored value
// back instead of leaving an unsaved change that looks saved.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvnotes {

// Result codes of the settings layer.
inline constexpr int kSettingsOk = 0;
inline constexpr int kSettingsNoSession = 1;
inline constexpr int kAccountDeleted = 4;
inline constexpr int kAccountDisabled = 5;
inline constexpr int kProfilesNotFound = 6;
inline constexpr int kProfilesNoAccess = 7;
inline constexpr int kUnknownSetting = 8;
inline constexpr int kCommitTooLarge = 9;
inline constexpr int kValueTooLong = 10;
inline constexpr int kNoLocation = 11;
inline constexpr int kOtherMailFile = 12;
inline constexpr int kServerNotResponding = 13;
inline constexpr int kStateDatabaseFailed = 14;
inline constexpr int kNotesFailure = 17;

// DeviceAddress as read when the Account document holds it in a form that is
// not one PIN number (a text, a list, a number out of range): some handheld
// is set up, just not one this plug-in can read. getPIN hands it out as the
// program's unknown PIN.
inline constexpr std::uint32_t kUnknownDeviceAddress = 0xFFFFFFFFu;

inline constexpr std::size_t kFilterBlobCapacity = 30720;
inline constexpr std::size_t kDirtyMarkCount = 36;
inline constexpr int kMarkFilterBlob = 33;

// Text values, in the order of the record.
enum class TextSetting : int {
  Signature,
  Deleted,
  AdminDisabled,
  RoutingInfo,
  ServiceName,
  HostRoutingTable,
  Disabled,
  DontSaveInSentItems,
  RedirectFromSelectedFolders,
  ServiceBook,
  DefaultEmailAddress,
  AutoGenerateKey,
  KVNEncryptionKeyType,
  KVNPreviousEncryptionKeyId,
  KVNPreviousEncryptionKeyText,
  KVNCurrentEncryptionKeyId,
  KVNCurrentEncryptionKeyText,
  KVNPendingEncryptionKeyId,
  KVNPendingEncryptionKeyText,
  PIN,
  NetworkType,
  ServerCapabilities,
  ServerSettings,
  DesktopDirectives,
  DeviceCapabilities,
  KVNPreviousEncryptionAESKeyId,
  KVNPreviousEncryptionAESKeyText,
  KVNCurrentEncryptionAESKeyId,
  KVNCurrentEncryptionAESKeyText,
  KVNPendingEncryptionAESKeyId,
  KVNPendingEncryptionAESKeyText,
  DataSourceID,
  MailServer,
  MailFile,
  StateDBName,
  Count
};
enum class NumberSetting : int {
  DeviceIdType,
  DeviceAddress,
  OTACalendarForwardControl,
  KVNPreviousEncryptionAESKeyType,
  KVNCurrentEncryptionAESKeyType,
  KVNPendingEncryptionAESKeyType,
  SQLID,
  ExternalServices,
  Count
};
enum class TimeSetting : int { KeyDate, PINTime, ITPolicySentTime, Count };

struct TextSettingInfo {
  const char* name;
  int mark;       // -1: none
  bool gettable;  // served by getTextSetting
  bool settable;  // served by setTextSetting (and then committed)
  bool secret;    // logged with an empty value
};
struct NumberSettingInfo {
  const char* name;
  int mark;
};
struct TimeSettingInfo {
  const char* name;
  int mark;
};

[[nodiscard]] const TextSettingInfo& textSettingInfo(TextSetting id);
[[nodiscard]] const NumberSettingInfo& numberSettingInfo(NumberSetting id);
[[nodiscard]] const TimeSettingInfo& timeSettingInfo(TimeSetting id);

template <typename E>
constexpr std::size_t settingIndex(E id) {
  return static_cast<std::size_t>(id);
}

class UserSettings {
 public:
  // --- accessors by item name (exact, case-sensitive) -------------------
  int getTextSetting(std::string_view name, std::string* out) const;
  // A value equal to the stored form of a text the document holds in
  // characters the native code page lacks (shown with '?') keeps the
  // document's text: it is not written.
  int setTextSetting(std::string_view name, std::string_view value);
  // True when the document's text holds characters the native code page
  // lacks, and `value`, which differs from the form it was shown in, still
  // holds a '?': stored, it would put '?' where they were. The user is told
  // so once for each such text: the text refused is remembered, and the
  // same text sent again over the same shown text is taken as typed, every
  // '?' a question mark.
  [[nodiscard]] bool refusesShownLoss(TextSetting id, std::string_view value);
  int getNumberSetting(std::string_view name, std::uint32_t* out) const;
  int setNumberSetting(std::string_view name, std::uint32_t value);
  // ExternalServices (the flag), ALPEnabled, OTACalendarEnable.
  int getFlagSetting(std::string_view name, std::uint8_t* out) const;
  int getTimeSetting(std::string_view name, std::uint32_t* out) const;
  int setTimeSetting(std::string_view name, std::uint32_t value);
  // The blob's length when it is below size (copied), else 0.
  std::uint32_t getSettingsBlob(std::uint8_t* buffer, std::uint32_t size) const;
  // 10 for a length of 30720 or more (or below 0, or null data with a length).
  int setSettingsBlob(const std::uint8_t* data, std::int32_t length);

  // --- direct access for the reader and the writer ------------------------
  [[nodiscard]] const std::string& text(TextSetting id) const { return _texts[index(id)]; }
  [[nodiscard]] std::uint32_t number(NumberSetting id) const { return _numbers[index(id)]; }
  [[nodiscard]] std::uint32_t time(TimeSetting id) const { return _times[index(id)]; }
  [[nodiscard]] const std::uint8_t* blob() const { return _blob.data(); }
  [[nodiscard]] std::uint32_t blobLength() const { return _blobLength; }
  // Values as read from the document: the stored form follows. `whole`
  // false: the native code page lacks some of the text's characters.
  void storeText(TextSetting id, std::string value, bool whole);
  void storeNumber(NumberSetting id, std::uint32_t value);
  void storeTime(TimeSetting id, std::uint32_t value);
  // False (and nothing stored) for 30720 bytes or more.
  bool storeBlob(const std::uint8_t* data, std::uint32_t length);
  // A value the reader filled without a stored form (configuration values).
  void setConfigText(TextSetting id, std::string value) { _texts[index(id)] = std::move(value); }

  // Configuration values of the public configuration profile.
  std::uint8_t externalServicesFlag = 0;
  std::uint32_t otaFolderManagementServerSupport = 0;
  std::uint8_t alpEnabled = 0;
  std::uint8_t otaCalendarEnable = 0;

  // --- dirty marks --------------------------------------------------------
  [[nodiscard]] bool isDirty(int mark) const { return _marks.at(static_cast<std::size_t>(mark)) != 0; }
  [[nodiscard]] bool anyDirty() const;
  // The value was written: its stored form becomes the value, the mark clears.
  void markWritten(int mark);
  // Drops the mark and puts the stored value back.
  void discardChange(int mark);

 private:
  template <typename E>
  static constexpr std::size_t index(E id) {
    return settingIndex(id);
  }
  void setMark(int mark) {
    if (mark >= 0) _marks[static_cast<std::size_t>(mark)] = 1;
  }

  std::array<std::string, settingIndex(TextSetting::Count)> _texts;
  std::array<std::string, settingIndex(TextSetting::Count)> _storedTexts;
  // The stored text was shown with '?' for characters the native code page lacks.
  std::bitset<settingIndex(TextSetting::Count)> _shownWithLoss;
  // The last text refusesShownLoss refused (none: empty, as a refused text
  // holds a '?'), and the form the stored text was shown in then.
  struct ShownLossRefusal {
    std::string text;
    std::string over;
  };
  std::array<ShownLossRefusal, settingIndex(TextSetting::Count)> _refusals;
  std::array<std::uint32_t, settingIndex(NumberSetting::Count)> _numbers{};
  std::array<std::uint32_t, settingIndex(NumberSetting::Count)> _storedNumbers{};
  std::array<std::uint32_t, settingIndex(TimeSetting::Count)> _times{};
  std::array<std::uint32_t, settingIndex(TimeSetting::Count)> _storedTimes{};
  std::array<std::uint8_t, kFilterBlobCapacity> _blob{};
  std::uint32_t _blobLength = 0;
  std::array<std::uint8_t, kFilterBlobCapacity> _storedBlob{};
  std::uint32_t _storedBlobLength = 0;
  std::array<std::uint8_t, kDirtyMarkCount> _marks{};
};

}  // namespace qvnotes
