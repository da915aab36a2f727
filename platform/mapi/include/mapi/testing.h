// Hooks for tests and front ends: fault injection on every call, and the
// answers to MAPI's own dialogs (the profile chooser of MAPILogonEx and the
// address dialog of IAddrBook::Address).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mapi/codes.h"

namespace mapi::testing {

// Makes a call fail: after `skip` calls that pass, the next `times` calls of
// `call` answer `result` without doing anything. Calls are named
// "<Interface>::<Method>" ("IMAPISession::OpenMsgStore",
// "IMAPIFolder::GetHierarchyTable", "IMessage::SaveChanges") or by the global
// function's name ("MAPILogonEx", "HrQueryAllRows").
void injectFault(const std::string& call, HRESULT result, int times = 1, int skip = 0);
void clearFaults();
// How often a call was made since the last clearFaults (faulted ones too).
[[nodiscard]] int callCount(const std::string& call);

// The profile chooser: the profile names on offer in, the chosen name out;
// nullopt is the user's cancel.
using ProfileChooser =
    std::function<std::optional<std::string>(ULONG_PTR uiParam, const std::vector<std::string>& profiles)>;
struct AddressEntry {
  std::string distinguishedName;
  std::string displayName;
  std::string smtpAddress;
};
struct AddressRequest {
  std::string caption;
  std::string wellTitle;
  std::vector<AddressEntry> entries;  // the directory, in display-name order
};
// The address dialog: the chosen distinguished names, in order; nullopt is
// the user's cancel.
using AddressPicker =
    std::function<std::optional<std::vector<std::string>>(ULONG_PTR uiParam, const AddressRequest& request)>;

// Installs an answer (an empty function restores the default, which shows
// the dialog through platform/ui, so the console front end or a test driver
// answers it).
void setProfileChooser(ProfileChooser chooser);
void setAddressPicker(AddressPicker picker);

// Overwrites the first page of a table or index (by its name in the file's
// schema: "objects", "props", "objects_parent", "profiles", ...) of a closed
// store file with bytes that are no page: what a failing disk leaves behind.
// False with a message when the file has no such table.
bool damageStorePage(const std::filesystem::path& file, const std::string& table, std::string* error);
// Leaves the display name of each folder so named in a closed mailbox file
// as bytes that are no text (the rest of the file stays whole): a folder
// whose properties cannot be read. False with a message when no folder has
// that name.
bool damageFolderName(const std::filesystem::path& file, const std::u16string& name, std::string* error);

// Dialog template ids and control ids of the default dialogs.
inline constexpr int kProfileChooserDialog = 7101;
inline constexpr int kProfileList = 1001;
inline constexpr int kAddressDialog = 7102;
inline constexpr int kAddressDirectory = 1001;
inline constexpr int kAddressAddButton = 1002;
inline constexpr int kAddressWell = 1003;

}  // namespace mapi::testing
