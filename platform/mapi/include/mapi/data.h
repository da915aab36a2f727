// The MAPI data folder: where it is, and how tools and tests fill it.
//
// Layout under the folder (QV_MAPI_DATA, else $XDG_DATA_HOME/quorvel/mapi,
// else ~/.local/share/quorvel/mapi):
//   profiles.db            the MAPI profiles, their message services and
//                          profile sections
//   directory.db           the server's address book: one row per user
//   mailboxes/<name>.db    one mailbox (message store) per user
// A profile whose Exchange service names a user's distinguished name and
// home server opens that user's mailbox.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mapi/codes.h"

namespace mapi::data {

std::filesystem::path dataFolder();

struct User {
  std::string distinguishedName;  // "/o=Acme/ou=Site/cn=Recipients/cn=jdoe"
  std::string displayName;
  std::string homeServer;  // the server in the home MDB, e.g. "EXCH1"
  std::string organization = "/o=Acme/ou=Site";
  std::vector<std::string> proxyAddresses;  // "SMTP:primary@x", "smtp:other@x", "X400:..."
  std::string mailbox;                      // file stem of the mailbox; empty: none
  ULONG displayType = DT_MAILUSER;
};

// Adds or replaces a directory entry.
bool putUser(const std::filesystem::path& folder, const User& user, std::string* error);
// Every user of the directory (none when there is no directory yet); false
// with a message when the directory cannot be read.
bool users(const std::filesystem::path& folder, std::vector<User>* out, std::string* error);

// A mailbox with the standard folders (Top of Information Store with Inbox,
// Outbox, Sent Items, Deleted Items, Calendar, Contacts, Journal, Notes,
// Tasks and Drafts) and the store's special-folder entry ids. Names are
// letters, digits, '.', '_' and '-' only.
bool createMailbox(const std::filesystem::path& folder, const std::string& name,
                   const std::string& displayName, std::string* error);

// A profile with one Exchange service ("MSEMS") configured for a user.
bool putProfile(const std::filesystem::path& folder, const std::string& profile,
                const std::string& distinguishedName, const std::string& server, bool isDefault,
                std::string* error);

}  // namespace mapi::data
