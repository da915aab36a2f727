// Template, control, string and help ids of the Exchange plug-in's dialogs.
// Every text comes from the plug-in's locale module by these ids.
#pragma once

namespace qvexch::ids {

inline constexpr int kProfileSettingsDialog = 101;

inline constexpr int kProfileGroup = 1000;
inline constexpr int kAskForProfile = 1001;
inline constexpr int kUseProfile = 1002;
inline constexpr int kProfileList = 1003;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kHelp = 9;

inline constexpr unsigned kOkText = 1000;
inline constexpr unsigned kCancelText = 1001;
inline constexpr unsigned kHelpText = 1002;
inline constexpr unsigned kCaptionText = 2000;
inline constexpr unsigned kSendersCaption = 2100;
inline constexpr unsigned kSendersWell = 2101;
inline constexpr unsigned kRecipientsCaption = 2200;
inline constexpr unsigned kRecipientsWell = 2201;
inline constexpr unsigned kProfileSettingsTitle = 2300;
inline constexpr unsigned kProfileGroupText = 2301;
inline constexpr unsigned kAskForProfileText = 2302;
inline constexpr unsigned kUseProfileText = 2303;
// A chosen profile whose name ("%s") the ANSI code page cannot hold.
inline constexpr unsigned kProfileNameNotHeldText = 2304;
// The registry refused the chosen profile.
inline constexpr unsigned kProfileNotSavedText = 2305;
// Boxes for a mail store that is damaged or cannot be read or written.
inline constexpr unsigned kMailboxDamagedText = 2400;
inline constexpr unsigned kMailboxUnreadableText = 2401;
inline constexpr unsigned kProfilesDamagedText = 2402;
inline constexpr unsigned kProfilesUnreadableText = 2403;
inline constexpr unsigned kDirectoryDamagedText = 2404;
inline constexpr unsigned kDirectoryUnreadableText = 2405;
// A folder choice that a failed commit dropped.
inline constexpr unsigned kFolderChoiceNotSavedText = 2500;

inline constexpr const char* kHelpFile = "QVConfig.chm";
inline constexpr const char* kProfileSettingsHelpTopic = "dm_QVConfig27.html";

}  // namespace qvexch::ids
