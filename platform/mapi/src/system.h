// The data folder's shared files: the directory of users (the address
// book) and the profiles with their message services and sections.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapi/data.h"
#include "sqlite.h"
#include "values.h"

namespace mapi::detail {

// `status`, when given, receives why the file could not be opened
// (MAPI_E_NOT_FOUND: there is none yet).
std::unique_ptr<Database> openDirectory(const std::filesystem::path& folder, bool create, std::string* error,
                                        HRESULT* status = nullptr);
std::unique_ptr<Database> openProfiles(const std::filesystem::path& folder, bool create, std::string* error,
                                       HRESULT* status = nullptr);

// The data folder's directory, opened at the first look-up and kept by the
// object that looks up (opening it makes and removes its log files, which
// costs more than the look-up). Null when it cannot be opened, with *status
// saying why (MAPI_E_NOT_FOUND: there is none yet); the next call tries
// again.
class KeptDirectory {
 public:
  Database* get(HRESULT* status);

 private:
  std::mutex _lock;
  std::unique_ptr<Database> _db;
};

// Reads below fail with the status of what went wrong (a damaged file, a
// read error), never with fewer rows or "not found".
HRESULT findUser(Database& directory, const std::string& nameOrDn, std::optional<data::User>* out);
HRESULT allUsers(Database& directory, std::vector<data::User>* out);

// Address-book entry ids name a directory entry by its distinguished name.
Bytes abEntryId(const std::string& distinguishedName);
std::optional<std::string> dnOfAbEntryId(ULONG size, const BYTE* entryId);
// A user's properties as the address book gives them.
PropMap userProps(const data::User& user);
std::string homeMdbOf(const data::User& user);
std::string primarySmtp(const data::User& user);

// A mailbox file's path; nullopt for a name that is not a plain file stem.
std::optional<std::filesystem::path> mailboxFile(const std::filesystem::path& folder,
                                                 const std::string& name);

// Profiles.
struct Profile {
  std::string name;
  bool isDefault = false;
};
HRESULT allProfiles(Database& profiles, std::vector<Profile>* out);
HRESULT findProfile(Database& profiles, const std::string& name, std::optional<Profile>* out);
struct Service {
  Bytes uid;
  std::string service;
  std::string displayName;
};
HRESULT servicesOf(Database& profiles, const std::string& profile, std::vector<Service>* out);
HRESULT sectionProps(Database& profiles, const std::string& profile, const Bytes& uid, PropMap* out);
bool putSectionProp(Database& profiles, const std::string& profile, const Bytes& uid, const Value& value);

}  // namespace mapi::detail
