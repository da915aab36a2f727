// Template, control and locale string ids of the Notes plug-in's dialogs.
#pragma once

namespace qvnotes::ids {

// Dialog templates.
inline constexpr int kLoginDialog = 104;
inline constexpr int kSettingsDialog = 105;
inline constexpr int kAddressBookDialog = 106;
// Templates 107 to 110 are the pages of the group and person property sheets, two pages for each
// kind of entry.
inline constexpr int kGroupNamePage = 107;
inline constexpr int kGroupMembersPage = 108;
inline constexpr int kPersonOfficePage = 109;
inline constexpr int kPersonNamesPage = 110;

// Icons of the picker's rows and property sheets.
inline constexpr int kGroupIconResource = 101;
inline constexpr int kPersonIconResource = 102;
inline constexpr int kChosenIconResource = 103;
// Image indexes of the picker's lists.
inline constexpr int kPersonImage = 0;
// Each image index is a position in an image list, which numbers images in the order they are
// added, so the icons must go in as person, group, then chosen.
inline constexpr int kGroupImage = 1;
inline constexpr int kChosenImage = 2;

// Login dialog.
inline constexpr int kPasswordLabel = 1000;
inline constexpr int kPassword = 1001;
inline constexpr int kUserLabel = 1002;
inline constexpr int kUser = 1003;
inline constexpr int kChooseId = 1004;
inline constexpr int kLocationLabel = 1005;
inline constexpr int kLocation = 1006;
inline constexpr int kCollapsibleTop = 1007;
inline constexpr int kServerLabel = 1008;
inline constexpr int kServer = 1009;
inline constexpr int kSeparator = 1010;
inline constexpr int kDefaultIni = 1011;
inline constexpr int kIniLabel = 1012;
inline constexpr int kIniPath = 1013;
inline constexpr int kChooseIni = 1014;
inline constexpr int kExpander = 1015;

// Settings dialog.
inline constexpr int kSettingsServerGroup = 1016;
// The login, settings and picker controls form one unbroken run from 1000 to 1036, so no two
// controls of these dialogs share an id.
inline constexpr int kSettingsServerLabel = 1017;
inline constexpr int kSettingsServer = 1018;
inline constexpr int kSettingsIniGroup = 1019;
inline constexpr int kSettingsDefaultIni = 1020;
inline constexpr int kSettingsIniLabel = 1021;
inline constexpr int kSettingsIniPath = 1022;
inline constexpr int kSettingsChooseIni = 1023;
inline constexpr int kAlwaysShowLogin = 1024;

// Address-book picker.
inline constexpr int kBookLabel = 1025;
inline constexpr int kBook = 1026;
inline constexpr int kFormatLabel = 1027;
inline constexpr int kFormat = 1028;
inline constexpr int kSearchLabel = 1029;
inline constexpr int kSearch = 1030;
inline constexpr int kEntries = 1031;
inline constexpr int kProperties = 1032;
inline constexpr int kAdd = 1033;
inline constexpr int kChosen = 1034;
inline constexpr int kRemove = 1035;
inline constexpr int kRemoveAll = 1036;

// Standard buttons.
inline constexpr int kOk = 1;
// The values 1, 2 and 9 are the ones Windows defines for IDOK, IDCANCEL and IDHELP.
inline constexpr int kCancel = 2;
inline constexpr int kHelp = 9;

// Locale strings.
inline constexpr unsigned kOkText = 1000;
// String ids are a separate number space from control ids, so 1000 to 1002 here do not clash with
// the login controls of the same values.
inline constexpr unsigned kCancelText = 1001;
inline constexpr unsigned kHelpText = 1002;
inline constexpr unsigned kCaptionText = 2000;
// The string ids are grouped by hundreds: the 2100s for login, the 2200s for settings, the 2300s
// for the picker, and 2400 to 2700 for the property pages.
inline constexpr unsigned kLoginTitle = 2100;
inline constexpr unsigned kExpanderText = 2109;
inline constexpr unsigned kChooseIdTitle = 2110;
inline constexpr unsigned kIdFilter = 2111;
inline constexpr unsigned kPasswordTooLong = 2112;
inline constexpr unsigned kBadIdFile = 2113;
inline constexpr unsigned kNotNotesIni = 2114;
inline constexpr unsigned kPasswordNotHeld = 2120;
inline constexpr unsigned kServerNotHeld = 2121;
inline constexpr unsigned kIniNotHeld = 2122;
inline constexpr unsigned kSettingsTitle = 2200;
inline constexpr unsigned kSettingsNotSaved = 2208;
inline constexpr unsigned kServerPlaceholder = 2250;
inline constexpr unsigned kChooseIniTitle = 2251;
inline constexpr unsigned kIniFilter = 2252;
inline constexpr unsigned kPickerTitle = 2300;
// Inside qvnotes::ids these names hide the picker's name-format values of the same names in
// qvnotes, so unqualified use here yields the string ids 2303 to 2305, not the formats 0 to 2.
inline constexpr unsigned kFormatFirstLast = 2303;
inline constexpr unsigned kFormatLastFirst = 2304;
inline constexpr unsigned kFormatFullName = 2305;
inline constexpr unsigned kGroupNameTitle = 2400;
inline constexpr unsigned kGroupMembersTitle = 2500;
inline constexpr unsigned kPersonNamesTitle = 2600;
inline constexpr unsigned kPersonOfficeTitle = 2700;

// Help.
inline constexpr const char* kHelpFile = "QVConfig.chm";
// Topic pages inside kHelpFile, one each for the picker, login and settings dialogs.
inline constexpr const char* kPickerHelpTopic = "dm_QVConfig25.html";
inline constexpr const char* kLoginHelpTopic = "dm_QVConfig26.html";
inline constexpr const char* kSettingsHelpTopic = "dm_QVConfig27.html";

}  // namespace qvnotes::ids
