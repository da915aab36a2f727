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

std::unique_ptr<Database> openDirectory(const std::filesystem::path& folder, bool create, std::string* error);
std::unique_ptr<Database> openProfiles(const std::filesystem::path& folder, bool create, std::string* error);

// The data folder's directory, opened at the first look-up and kept by the
// object that looks up (opening it makes and removes its log files, which
// costs more than the look-up). Null when it cannot be opened; the next
// call tries again.
class KeptDirectory {
 public:
  Database* get();

 private:
  std::mutex _lock;
  std::unique_ptr<Database> _db;
};

std::optional<data::User> findUser(Database& directory, const std::string& nameOrDn);
std::vector<data::User> allUsers(Database& directory);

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
std::vector<Profile> allProfiles(Database& profiles);
std::optional<Profile> findProfile(Database& profiles, const std::string& name);
struct Service {
  Bytes uid;
  std::string service;
  std::string displayName;
};
std::vector<Service> servicesOf(Database& profiles, const std::string& profile);
PropMap sectionProps(Database& profiles, const std::string& profile, const Bytes& uid);
bool putSectionProp(Database& profiles, const std::string& profile, const Bytes& uid, const Value& value);

}  // namespace mapi::detail
