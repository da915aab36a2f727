// The Notes directory behind the address-book picker: the address books of
// the Notes client and of the configured Notes server, the people-and-groups
// view of one book, and person and group documents read into flat records.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "notes/global.h"

namespace qvnotes {

// One person or group of a directory, every field native text.
struct DirectoryEntry {
  std::string title;
  std::string displayName;
  std::string firstName;
  std::string lastName;
  std::string companyName;
  std::string officePhoneNumber;
  std::string phoneNumber;
  std::string cellPhoneNumber;
  std::string officeFaxPhoneNumber;
  std::string streetAddress1;
  std::string streetAddress2;
  std::string officeCity;
  std::string officeState;
  std::string officeZip;
  std::string officeCountry;
  std::string comment;
  std::string fullName;
  // Two further copies of the address, kept as the record always had them.
  std::string addressCopy1;
  std::string addressCopy2;
  std::string internetAddress;
  // Group members, one per line (CR LF between them).
  std::string members;

  void clear() { *this = DirectoryEntry{}; }
  // The field of that name (Title, FirstName, ... DisplayName; exact case),
  // or null for a name the record does not serve.
  [[nodiscard]] const std::string* field(const std::string& name) const;
  [[nodiscard]] std::string* field(const std::string& name) {
    return const_cast<std::string*>(std::as_const(*this).field(name));
  }
};

// Names of the fields a picked entry carries, in the order they are copied.
[[nodiscard]] const std::vector<std::string>& directoryFieldNames();

// Group members from the text form of the Members item: cut at each ";",
// the space after it dropped, empty parts left out; joined with CR LF.
[[nodiscard]] std::string membersFromText(const std::string& text);
// StreetAddress1 / StreetAddress2 from the NUL-separated lines of an address.
void splitStreetAddress(const std::string& lines, std::string* first, std::string* rest);

// Counting modes of getEntryCount.
inline constexpr int kCountBySize = -1;
inline constexpr int kCountByWalking = 1;
// Books above this many documents are counted by walking their view.
inline constexpr notes::DWORD kLargeBookDocuments = 50000;

class AddressBook {
 public:
  explicit AddressBook(std::string serverName);
  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;
  ~AddressBook();

  // Lists the client's books, then the server's (when a server is named).
  // False when either pass finds no book or the listing fails.
  bool loadAddressBooks();
  [[nodiscard]] int getBookCount() const { return _bookCount; }
  [[nodiscard]] std::string getBookTitle(int index) const;
  [[nodiscard]] int clientBookCount() const { return _clientBookCount; }
  // Opens the book and its people-and-groups view, closing the previous one.
  bool selectBook(int index);
  [[nodiscard]] int selectedBook() const { return _selected; }
  // kCountBySize, kCountByWalking, or any other value for the stored count.
  [[nodiscard]] notes::DWORD getEntryCount(int mode) const;
  // The 0-based index of the first entry sorted at or after the name; 0
  // when the name is empty or the lookup fails.
  [[nodiscard]] int findIndexByName(const std::string& name) const;
  // Reads entry `index` (0-based) into the current entry; its note id, or 0.
  notes::NOTEID readEntry(int index, bool* isGroup);
  [[nodiscard]] const DirectoryEntry& currentEntry() const { return _entry; }
  // Copies one field of the current entry; other names leave out unchanged.
  void getField(const std::string& name, std::string* out) const;

 private:
  void closeBook();
  bool listPass(bool serverPass, const std::string& lmbcsServer);
  [[nodiscard]] notes::DWORD walkCount() const;
  [[nodiscard]] notes::DWORD storedCount() const;

  DirectoryEntry _entry;
  std::vector<std::string> _paths;   // LMBCS network paths
  std::vector<std::string> _titles;  // native
  std::string _serverName;           // native
  int _bookCount = 0;
  int _selected = -1;
  int _clientBookCount = 0;
  notes::DBHANDLE _db = 0;
  notes::HCOLLECTION _collection = 0;
};

}  // namespace qvnotes
