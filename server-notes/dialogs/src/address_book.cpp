/*
 * Lists the Notes address books reachable locally and on a named server, opens one at a time
 * through its "($VIMPeopleAndGroups)" view, and reads single entries from it into a
 * DirectoryEntry. loadAddressBooks must run first: it fills the parallel _paths and _titles lists
 * that selectBook indexes. selectBook opens the database and its collection, and the counting,
 * finding and reading calls all return 0 until both are open. readEntry overwrites the one shared
 * _entry, which getField and the dialog's callers then read by field name.
 */
#include "qvnotes/address_book.h"

#include <cstring>
#include <optional>
#include <utility>

#include "notes/directory.h"
#include "notes/idtable.h"
#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"

namespace qvnotes {

namespace {

// Item texts are read through buffers of this size.
constexpr notes::WORD kItemBufferSize = 0x8800;
// Passed as the open flag both when listing books and in selectBook.
constexpr notes::WORD kClusterFailover = 0x0080;
// Finds the first non-category entry equal to or after the key, so a partial name such as "Sm"
// lands on the first entry sorting at or past it.
constexpr notes::WORD kFindAtOrAfter =
    notes::FIND_NONCATEGORY_ONLY | notes::FIND_GREATER_THAN | notes::FIND_EQUAL;
constexpr const char* kPeopleAndGroupsView = "($VIMPeopleAndGroups)";

// An empty input returns an empty string without calling the translator.
std::string native(const char* lmbcs, std::size_t length) {
  std::string out;
  if (length > 0) TranslateToNative(lmbcs, static_cast<int>(length), &out);
  return out;
}

std::string toLmbcs(const std::string& text) {
  std::string out;
  if (!text.empty()) TranslateNativeToLMBCS(text.c_str(), static_cast<int>(text.size()), &out);
  return out;
}

// Checks presence only; an item that exists with no text still counts.
bool hasItem(notes::NOTEHANDLE note, const char* name) {
  return notes::NSFItemIsPresent(note, name, static_cast<notes::WORD>(std::strlen(name))) != 0;
}

// The item's text (a list gives its first entry), translated; nothing when
// the item is absent or empty.
std::optional<std::string> itemText(notes::NOTEHANDLE note, const char* name) {
  if (!hasItem(note, name)) return std::nullopt;
  std::string buffer(kItemBufferSize, '\0');
  // n is the text length placed in the buffer, and the result is sized by it rather than by the
  // first NUL.
  notes::WORD n = notes::NSFItemGetText(note, name, buffer.data(), kItemBufferSize);
  if (n == 0) return std::nullopt;
  return native(buffer.data(), n);
}

// The item's raw LMBCS text with its NUL line separators kept.
std::string itemLines(notes::NOTEHANDLE note, const char* name) {
  // Unlike itemText, the presence check is the caller's job; the buffer is cut to n bytes so the
  // embedded NULs between lines survive.
  std::string buffer(kItemBufferSize, '\0');
  notes::WORD n = notes::NSFItemGetText(note, name, buffer.data(), kItemBufferSize);
  buffer.resize(n);
  return buffer;
}

// Returns empty when the item has no list entries; otherwise only entry 0 is read.
std::string firstListEntry(notes::NOTEHANDLE note, const char* name) {
  if (notes::NSFItemGetTextListEntries(note, name) == 0) return {};
  std::string buffer(kItemBufferSize, '\0');
  notes::WORD n = notes::NSFItemGetTextListEntry(note, name, 0, buffer.data(), kItemBufferSize);
  return native(buffer.data(), n);
}

// The separator is placed between list values; readEntry passes ';' for Members and '\0' for
// Comment.
std::string convertedText(notes::NOTEHANDLE note, const char* name, char separator) {
  std::string buffer(kItemBufferSize, '\0');
  notes::WORD n = notes::NSFItemConvertToText(note, name, buffer.data(), kItemBufferSize, separator);
  return native(buffer.data(), n);
}

// An open note, closed on every way out.
class OpenNote {
 public:
  // A failed open leaves the handle at 0, which callers must check before use and which the
  // destructor skips.
  OpenNote(notes::DBHANDLE db, notes::NOTEID id) {
    if (notes::NSFNoteOpen(db, id, 0, &_note) != notes::NOERROR) _note = 0;
  }
  ~OpenNote() {
    if (_note != 0) notes::NSFNoteClose(_note);
  }
  OpenNote(const OpenNote&) = delete;
  OpenNote& operator=(const OpenNote&) = delete;
  [[nodiscard]] notes::NOTEHANDLE handle() const { return _note; }

 private:
  notes::NOTEHANDLE _note = 0;
};

}  // namespace

// Same names in the same order as DirectoryEntry::field; addSelected walks this list to copy an
// entry field by field.
const std::vector<std::string>& directoryFieldNames() {
  static const std::vector<std::string> names = {"Title",
                                                 "FirstName",
                                                 "LastName",
                                                 "CompanyName",
                                                 "OfficePhoneNumber",
                                                 "PhoneNumber",
                                                 "CellPhoneNumber",
                                                 "OfficeFAXPhoneNumber",
                                                 "StreetAddress1",
                                                 "StreetAddress2",
                                                 "OfficeCity",
                                                 "OfficeState",
                                                 "OfficeZIP",
                                                 "OfficeCountry",
                                                 "InternetAddress",
                                                 "FullName",
                                                 "Comment",
                                                 "Members",
                                                 "DisplayName"};
  return names;
}

// Linear lookup by exact, case-sensitive name; nullptr for any name not listed, so addressCopy1
// and addressCopy2 are unreachable through it.
const std::string* DirectoryEntry::field(const std::string& name) const {
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &title},
      {"FirstName", &firstName},
      {"LastName", &lastName},
      {"CompanyName", &companyName},
      {"OfficePhoneNumber", &officePhoneNumber},
      {"PhoneNumber", &phoneNumber},
      {"CellPhoneNumber", &cellPhoneNumber},
      {"OfficeFAXPhoneNumber", &officeFaxPhoneNumber},
      {"StreetAddress1", &streetAddress1},
      {"StreetAddress2", &streetAddress2},
      {"OfficeCity", &officeCity},
      {"OfficeState", &officeState},
      {"OfficeZIP", &officeZip},
      {"OfficeCountry", &officeCountry},
      {"InternetAddress", &internetAddress},
      {"FullName", &fullName},
      {"Comment", &comment},
      {"Members", &members},
      {"DisplayName", &displayName},
  };
  for (const auto& [fieldName, value] : fields) {
    if (name == fieldName) return value;
  }
  return nullptr;
}

// Turns the ';'-separated text form into CRLF-separated lines. Example: "Ann; Bob;" splits into
// "Ann", " Bob" and "", giving "Ann\r\nBob". Empty text yields an empty string after one pass.
std::string membersFromText(const std::string& text) {
  std::string joined;
  std::size_t start = 0;
  // Using <= lets a text ending in ';' still run the final empty part before the npos break.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The text form puts one space after each separator. A trailing ";" or
    // ";;" leaves an empty part: it is not a member.
    if (start > 0 && !part.empty() && part.front() == ' ') part.erase(0, 1);
    if (!part.empty()) {
      if (!joined.empty()) joined += "\r\n";
      joined += part;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return joined;
}

// The first NUL-separated line goes to first and every later line is joined into rest with single
// spaces. Example: "1 Main\0Suite 2\0Floor 3" gives "1 Main" and "Suite 2 Floor 3". Text with no
// NUL leaves rest empty.
void splitStreetAddress(const std::string& lines, std::string* first, std::string* rest) {
  first->clear();
  rest->clear();
  std::size_t end = lines.find('\0');
  *first = lines.substr(0, end);
  while (end != std::string::npos) {
    std::size_t start = end + 1;
    end = lines.find('\0', start);
    std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!rest->empty()) *rest += ' ';
    *rest += line;
  }
}

AddressBook::AddressBook(std::string serverName) : _serverName(std::move(serverName)) {}

// Closing here releases whatever book selectBook left open, including a database whose view failed
// to open.
AddressBook::~AddressBook() { closeBook(); }

// Collection before database, and each handle is zeroed as it is taken so a second call does
// nothing.
void AddressBook::closeBook() {
  if (_collection != 0) notes::NIFCloseCollection(std::exchange(_collection, notes::HCOLLECTION{0}));
  if (_db != 0) closeNotesDatabase(std::exchange(_db, notes::DBHANDLE{0}));
}

// Out-of-range indexes give an empty title instead of failing.
std::string AddressBook::getBookTitle(int index) const {
  if (index < 0 || index >= static_cast<int>(_titles.size())) return {};
  return _titles[static_cast<std::size_t>(index)];
}

// The local pass (no server) always runs first, so indexes below _clientBookCount are local books;
// the server pass runs only when a server name is set. Both passes append to the lists already
// held.
bool AddressBook::loadAddressBooks() {
  // Names of MAXPATH or more bytes fail before any lookup.
  if (_serverName.size() >= notes::MAXPATH) return false;
  std::string lmbcsServer = toLmbcs(_serverName);
  if (!listPass(false, lmbcsServer)) return false;
  if (!_serverName.empty() && !listPass(true, lmbcsServer)) return false;
  return true;
}

// Asks Notes for the address book paths, then opens each one briefly to read its title. Only books
// that open and return info are kept, so _paths, _titles and _bookCount stay in step.
bool AddressBook::listPass(bool serverPass, const std::string& lmbcsServer) {
  notes::WORD count = 0;
  notes::WORD length = 0;
  notes::DHANDLE list = notes::NULLHANDLE;
  notes::STATUS status =
      notes::NAMEGetAddressBooks(serverPass ? lmbcsServer.c_str() : nullptr, 0, &count, &length, &list);
  // No books counts as failure, which stops loadAddressBooks before the server pass.
  if (status != notes::NOERROR || count == 0) {
    if (list != notes::NULLHANDLE) notes::OSMemFree(list);
    return false;
  }
  // The paths are copied out first: the list is freed before any book opens.
  std::vector<std::string> paths;
  if (const auto* bytes = static_cast<const char*>(notes::OSLockObject(list))) {
    std::size_t offset = 0;
    // The list is NUL-separated paths; both count and length bound the walk, and strnlen keeps an
    // unterminated last path inside the block.
    for (notes::WORD i = 0; i < count && offset < length; ++i) {
      std::size_t n = strnlen(bytes + offset, length - offset);
      paths.emplace_back(bytes + offset, n);
      offset += n + 1;
    }
    notes::OSUnlockObject(list);
  }
  if (notes::OSMemFree(list) != notes::NOERROR) return false;

  notes::DBHANDLE open = 0;
  for (const auto& path : paths) {
    char port[notes::MAXPATH] = {};
    char server[notes::MAXPATH] = {};
    char file[notes::MAXPATH] = {};
    if (notes::OSPathNetParse(path.c_str(), port, server, file) != notes::NOERROR) continue;
    std::string serverPart = server;
    // In the server pass a path with no server part is pinned to the configured server before it
    // is rebuilt.
    if (serverPass && serverPart.empty()) serverPart = lmbcsServer;
    char netPath[notes::MAXPATH] = {};
    if (notes::OSPathNetConstruct(nullptr, serverPart.c_str(), file, netPath) != notes::NOERROR) continue;
    // At most one database is open during the loop; the previous one is closed before the next is
    // tried.
    if (open != 0) closeNotesDatabase(std::exchange(open, notes::DBHANDLE{0}));
    if (openNotesDatabase(netPath, kClusterFailover, &open) != notes::NOERROR) {
      open = 0;
      continue;
    }
    char info[notes::NSF_INFO_SIZE] = {};
    // A book whose info cannot be read is skipped; its handle is closed on the next pass or after
    // the loop.
    if (notes::NSFDbInfoGet(open, info) != notes::NOERROR) continue;
    char title[notes::NSF_INFO_SIZE] = {};
    // One byte is held back so the title stays terminated.
    notes::NSFDbInfoParse(info, notes::INFOPARSE_TITLE, title, sizeof title - 1);
    // The rebuilt network path is kept so selectBook can reopen the same book later.
    _paths.emplace_back(netPath);
    _titles.push_back(native(title, std::strlen(title)));
    ++_bookCount;
    if (!serverPass) ++_clientBookCount;
  }
  if (open != 0) closeNotesDatabase(open);
  return true;
}

// _selected is recorded and the current book closed even when the index turns out to be invalid,
// which leaves nothing open.
bool AddressBook::selectBook(int index) {
  _selected = index;
  closeBook();
  if (index < 0 || index >= static_cast<int>(_paths.size())) return false;
  const std::string& path = _paths[static_cast<std::size_t>(index)];
  // Paths that would not fit the item buffer size are refused.
  if (path.size() >= kItemBufferSize) return false;
  notes::DBHANDLE db = 0;
  if (notes::NSFDbOpenExtended(path.c_str(), kClusterFailover, notes::NULLHANDLE, nullptr, &db, nullptr,
                               nullptr) != notes::NOERROR) {
    return false;
  }
  _db = db;
  notes::NOTEID view = 0;
  notes::HCOLLECTION collection = 0;
  if (notes::NIFFindDesignNote(_db, kPeopleAndGroupsView, notes::NOTE_CLASS_VIEW, &view) != notes::NOERROR ||
      notes::NIFOpenCollection(_db, _db, view, 0, notes::NULLHANDLE, &collection, nullptr, nullptr, nullptr,
                               nullptr) != notes::NOERROR) {
    // On this path _db stays open while _collection stays 0; closeBook releases the database
    // later.
    return false;
  }
  _collection = collection;
  return true;
}

// kCountByWalking always walks the view. Any mode other than kCountBySize reads the stored count.
// kCountBySize walks only when the book has more than kLargeBookDocuments documents, or when that
// size cannot be found.
notes::DWORD AddressBook::getEntryCount(int mode) const {
  if (mode == kCountByWalking) return walkCount();
  if (mode != kCountBySize) return storedCount();
  bool large = true;
  if (_db != 0) {
    notes::TIMEDATE wildcard{};
    // The wildcard start date makes the modified-note table cover every document note.
    notes::TimeConstant(notes::TIMEDATE_WILDCARD, &wildcard);
    notes::TIMEDATE until{};
    notes::DHANDLE table = notes::NULLHANDLE;
    if (notes::NSFDbGetModifiedNoteTable(_db, notes::NOTE_CLASS_DOCUMENT, wildcard, &until, &table) ==
        notes::NOERROR) {
      large = notes::IDEntries(table) > kLargeBookDocuments;
      notes::IDDestroyTable(table);
    }
  }
  return large ? walkCount() : storedCount();
}

// Reads the view in batches of entries while asking for no entry data, adding up how many came
// back, until Notes stops signalling more. Any read error gives 0, not a partial total.
notes::DWORD AddressBook::walkCount() const {
  if (_collection == 0) return 0;
  notes::COLLECTIONPOSITION position;
  notes::DWORD total = 0;
  notes::WORD signal = 0;
  do {
    notes::DHANDLE buffer = notes::NULLHANDLE;
    notes::DWORD returned = 0;
    signal = 0;
    if (notes::NIFReadEntries(_collection, &position, notes::NAVIGATE_NEXT, 1, notes::NAVIGATE_NEXT,
                              0xFFFFFFFF, 0, &buffer, nullptr, nullptr, &returned,
                              &signal) != notes::NOERROR) {
      return 0;
    }
    if (buffer != notes::NULLHANDLE) notes::OSMemFree(buffer);
    total += returned;
  } while ((signal & notes::SIGNAL_MORE_TO_DO) != 0);
  return total;
}

// The document count kept with the collection; 0 when no collection is open or its data cannot be
// read.
notes::DWORD AddressBook::storedCount() const {
  if (_collection == 0) return 0;
  notes::DHANDLE data = notes::NULLHANDLE;
  if (notes::NIFGetCollectionData(_collection, &data) != notes::NOERROR) return 0;
  notes::DWORD count = 0;
  if (const auto* collection = static_cast<const notes::COLLECTIONDATA*>(notes::OSLockObject(data))) {
    count = collection->DocCount;
    notes::OSUnlockObject(data);
  }
  notes::OSMemFree(data);
  return count;
}

// Returns the 0-based row of the first entry at or after the name; an empty name, one too long, no
// open view or a failed find all give row 0.
int AddressBook::findIndexByName(const std::string& name) const {
  std::string lmbcs = toLmbcs(name);
  if (lmbcs.empty() || lmbcs.size() >= kItemBufferSize || _collection == 0) return 0;
  notes::COLLECTIONPOSITION position;
  notes::DWORD matches = 0;
  if (notes::NIFFindByName(_collection, lmbcs.c_str(), kFindAtOrAfter, &position, &matches) != notes::NOERROR)
    return 0;
  // The tumbler is 1-based, so position 5 becomes row 4; a zero tumbler stays at row 0.
  return position.Tumbler[0] == 0 ? 0 : static_cast<int>(position.Tumbler[0] - 1);
}

// Reads the note behind view row index and rebuilds _entry from it. Returns the note ID, or 0 when
// anything fails; on failure *isGroup stays false and _entry may hold an earlier entry.
notes::NOTEID AddressBook::readEntry(int index, bool* isGroup) {
  if (isGroup != nullptr) *isGroup = false;
  if (_db == 0 || _collection == 0 || index < 0) return 0;
  notes::COLLECTIONPOSITION position;
  // Row index maps to tumbler index + 1; the read stays on that position and returns just its note
  // ID.
  position.Tumbler[0] = static_cast<notes::DWORD>(index) + 1;
  notes::DHANDLE buffer = notes::NULLHANDLE;
  notes::DWORD returned = 0;
  if (notes::NIFReadEntries(_collection, &position, notes::NAVIGATE_CURRENT, 0, notes::NAVIGATE_NEXT, 1,
                            notes::READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned,
                            nullptr) != notes::NOERROR ||
      buffer == notes::NULLHANDLE) {
    return 0;
  }
  notes::NOTEID id = 0;
  if (const auto* ids = static_cast<const notes::NOTEID*>(notes::OSLockObject(buffer))) {
    if (returned > 0) id = ids[0];
    notes::OSUnlockObject(buffer);
  }
  if (notes::OSMemFree(buffer) != notes::NOERROR || id == 0) return 0;

  OpenNote note(_db, id);
  if (note.handle() == 0) return 0;
  notes::NOTEHANDLE h = note.handle();
  // Local books are listed before server books, so a selected index below _clientBookCount is a
  // local book.
  const bool clientBook = _selected < _clientBookCount;
  const bool group = itemText(h, "Type").value_or("") == "Group";
  if (isGroup != nullptr) *isGroup = group;

  _entry.clear();
  if (group) {
    // Groups have no person fields: the list name stands in for display, full and first name.
    std::string listName = itemText(h, "ListName").value_or("");
    _entry.displayName = listName;
    _entry.fullName = listName;
    _entry.firstName = listName;
    if (hasItem(h, "Members")) _entry.members = membersFromText(convertedText(h, "Members", ';'));
  } else {
    // Only fields present with non-empty text overwrite the cleared defaults; street address, full
    // name and comment are handled below.
    const std::pair<const char*, std::string*> fields[] = {
        {"Title", &_entry.title},
        {"FirstName", &_entry.firstName},
        {"LastName", &_entry.lastName},
        {"CompanyName", &_entry.companyName},
        {"OfficePhoneNumber", &_entry.officePhoneNumber},
        {"PhoneNumber", &_entry.phoneNumber},
        {"CellPhoneNumber", &_entry.cellPhoneNumber},
        {"OfficeFAXPhoneNumber", &_entry.officeFaxPhoneNumber},
        {"OfficeCity", &_entry.officeCity},
        {"OfficeState", &_entry.officeState},
        {"OfficeZIP", &_entry.officeZip},
        {"OfficeCountry", &_entry.officeCountry},
        {"InternetAddress", &_entry.internetAddress},
    };
    for (const auto& [name, value] : fields) {
      if (auto text = itemText(h, name)) *value = std::move(*text);
    }
    // Gives " " when both name parts are empty.
    _entry.displayName = _entry.firstName + " " + _entry.lastName;
    if (hasItem(h, "OfficeStreetAddress")) {
      // Each line is translated on its own: the NULs between them end a text.
      std::string lines = itemLines(h, "OfficeStreetAddress");
      std::string nativeLines;
      std::size_t start = 0;
      while (true) {
        std::size_t end = lines.find('\0', start);
        std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
        nativeLines += native(line.data(), line.size());
        if (end == std::string::npos) break;
        nativeLines += '\0';
        start = end + 1;
      }
      splitStreetAddress(nativeLines, &_entry.streetAddress1, &_entry.streetAddress2);
    }
    if (hasItem(h, "FullName")) {
      // Local books take the item's text, while server books take only the first entry of the
      // FullName list.
      _entry.fullName = clientBook ? itemText(h, "FullName").value_or("") : firstListEntry(h, "FullName");
    }
  }
  // Address fallback order: InternetAddress, then MailAddress, then the full name, so a group with
  // no address uses its list name.
  if (_entry.internetAddress.empty()) {
    if (auto mail = itemText(h, "MailAddress")) _entry.internetAddress = std::move(*mail);
  }
  if (_entry.internetAddress.empty() && !_entry.fullName.empty()) _entry.internetAddress = _entry.fullName;
  // Both copies always match internetAddress at this point.
  _entry.addressCopy1 = _entry.internetAddress;
  _entry.addressCopy2 = _entry.internetAddress;
  // Comments are read only for people in local books, with list values joined by NUL.
  if (!group && clientBook && hasItem(h, "Comment")) _entry.comment = convertedText(h, "Comment", '\0');
  return id;
}

// Leaves out untouched when the name is unknown or out is null.
void AddressBook::getField(const std::string& name, std::string* out) const {
  if (const std::string* value = _entry.field(name); value != nullptr && out != nullptr) *out = *value;
}

}  // namespace qvnotes
