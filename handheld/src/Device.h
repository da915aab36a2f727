// The handheld itself: answers the settings module's "ioctl" requests and
// program launches, keeps its state and logs every request.
#pragma once

#include <cstdint>
#include <string>

#include "Codec.h"
#include "Profile.h"
#include "StateChanges.h"
#include "StateFile.h"

namespace qvhandheld {

inline constexpr const char* kSettingsModule = "QVSettings.cpl";
inline constexpr const char* kSettingsFunction = "ioctl";
inline constexpr const char* kDesktopLinkProgram = "QVSPDesktopLink.exe";
// The token with which the desktop starts the link program when its session
// ends (a load done, cancelled or abandoned, a disconnection).
inline constexpr const char* kSessionEndToken = "x4k2mqzt7hwvn0bp5rjc3y";

// HRESULTs of refused requests: the text of the refusal travels as the output.
inline constexpr std::int32_t kMalformedRequest = static_cast<std::int32_t>(0x8007000Du);  // invalid data
inline constexpr std::int32_t kUnknownCommand = static_cast<std::int32_t>(0x80070032u);    // not supported
inline constexpr std::int32_t kUnknownModule = static_cast<std::int32_t>(0x8007007Eu);     // module not found
inline constexpr std::int32_t kUnknownFunction =
    static_cast<std::int32_t>(0x8007007Fu);  // procedure not found
inline constexpr std::int32_t kUnknownProgram = static_cast<std::int32_t>(0x80070002u);   // file not found
inline constexpr std::int32_t kLocked = static_cast<std::int32_t>(0x80070005u);           // access denied
inline constexpr std::int32_t kInjectedFailure = static_cast<std::int32_t>(0x80004005u);  // E_FAIL
// A request served but not kept on disk (a full disk, a failed write): the
// handheld acts as if it had never come.
inline constexpr std::int32_t kNotKept = static_cast<std::int32_t>(0x8007001Du);  // write fault

struct InvokeOutcome {
  // The connection is to be dropped without a reply (an injected reset).
  bool dropConnection = false;
  std::int32_t hresult = 0;
  Bytes output;
};

class Device {
 public:
  Device(Profile profile, json state) : _profile(std::move(profile)), _state(std::move(state)) {
    _failuresLeft = _profile.failInvocations;
    _locked = _lockedAtTake = _lockedBeforeTaken = _profile.password.has_value();
  }

  [[nodiscard]] InvokeOutcome invoke(const std::string& dll, const std::string& function, const Bytes& input);
  [[nodiscard]] std::int32_t launch(const std::string& program, const std::string& commandLine);

  [[nodiscard]] const json& state() const { return _state.get(); }
  // What the requests served since the last call changed, for the journal.
  [[nodiscard]] json takeChanges() {
    _lockedBeforeTaken = _lockedAtTake;
    _lockedAtTake = _locked;
    return _state.takeChanges();
  }
  // Takes back what the changes last taken did, when they could not be kept:
  // the device is again as the kept requests left it.
  void revertTaken() {
    _state.revertTaken();
    _locked = _lockedAtTake = _lockedBeforeTaken;
  }
  [[nodiscard]] const Profile& profile() const { return _profile; }

 private:
  InvokeOutcome connect(const Bytes& data, json& log);
  InvokeOutcome setDesktopData(const Bytes& data, json& log);
  InvokeOutcome beginBulkLoad(const Bytes& data, json& log);
  InvokeOutcome calendarBlock(const Bytes& data, json& log);
  InvokeOutcome endBulkLoad(const Bytes& data, json& log);
  [[nodiscard]] Bytes capabilitiesBook(bool locked) const;
  [[nodiscard]] Bytes rawCapabilities() const;

  Profile _profile;
  TrackedState _state;
  std::uint32_t _failuresLeft = 0;
  // A device with a password answers only connect until a connect carries
  // the password; every connect decides again.
  bool _locked = false;
  // Whether it was locked at the last takeChanges and at the one before.
  bool _lockedAtTake = false;
  bool _lockedBeforeTaken = false;
};

// A refusal: the HRESULT and its reason as the output text.
[[nodiscard]] InvokeOutcome refusal(std::int32_t hresult, const std::string& reason);

}  // namespace qvhandheld
