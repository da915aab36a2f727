// Address books and name lookups.
#include "notes/directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_set>

#include "internal.h"
#include "item_values.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "state.h"
#include "views.h"

namespace notes {

using namespace detail;

namespace {

std::vector<std::string> splitNul(const char* texts, WORD count) {
  std::vector<std::string> out;
  for (WORD i = 0; i < count && texts != nullptr; ++i) {
    out.emplace_back(texts);
    texts += out.back().size() + 1;
  }
  return out;
}

STATUS bookPaths(Runtime& rt, const std::string& server, std::vector<std::string>* out) {
  out->clear();
  if (server.empty()) {
    char value[MAXENVVALUE + 1];
    std::string list = OSGetEnvironmentString("names", value, MAXENVVALUE) ? value : "";
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find_first_of(",;", start);
      std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
      while (!entry.empty() && entry.back() == ' ') entry.pop_back();
      if (!entry.empty()) out->push_back(entry);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (out->empty()) out->push_back("names.nsf");
    return NOERROR;
  }
  DatabaseAddress address;
  if (STATUS s = resolveDatabase((server + "!!names.nsf").c_str(), &address)) return s;
  if (STATUS s = unlockIdForServer(rt)) return s;
  std::error_code ec;
  if (std::filesystem::is_regular_file(address.file, ec)) out->push_back("names.nsf");
  return NOERROR;
}

// The files of the books a lookup on `server` reads, in order. A server's one
// book is named whether or not it is there: the lookup looks at the file
// itself, once.
STATUS lookupBookFiles(Runtime& rt, const std::string& server, std::vector<std::filesystem::path>* out) {
  out->clear();
  if (!server.empty()) {
    DatabaseAddress address;
    if (STATUS s = resolveDatabase((server + "!!names.nsf").c_str(), &address)) return s;
    if (STATUS s = unlockIdForServer(rt)) return s;
    out->push_back(std::move(address.file));
    return NOERROR;
  }
  std::vector<std::string> paths;
  if (STATUS s = bookPaths(rt, server, &paths)) return s;
  for (const auto& path : paths) {
    DatabaseAddress address;
    if (resolveDatabase(path.c_str(), &address) == NOERROR) out->push_back(std::move(address.file));
  }
  return NOERROR;
}

std::vector<std::string> textValues(const NoteData& note, const char* name) {
  for (const auto& item : note.items) {
    if (sameName(item.name, name)) {
      if (auto texts = textEntries(item.value)) return *texts;
      return {};
    }
  }
  return {};
}

// Every name a person or group document answers to, lower-cased: its full
// names, their abbreviated and common forms, its short names, internet
// addresses and list names (those when not empty).
void namesOf(const NoteData& note, std::vector<std::string>* out) {
  out->clear();
  for (const auto& full : textValues(note, "FullName")) {
    std::string abbreviated = abbreviateName(full);
    std::string common = abbreviated.substr(0, abbreviated.find('/'));
    out->push_back(lowerAscii(full));
    out->push_back(lowerAscii(abbreviated));
    out->push_back(lowerAscii(common));
  }
  for (const char* item : {"ShortName", "InternetAddress", "ListName"}) {
    for (const auto& value : textValues(note, item)) {
      if (!value.empty()) out->push_back(lowerAscii(value));
    }
  }
}

// One address book as the lookups see it: its store held open, and the
// documents of the asked views with the names they answer to, sorted so that
// a lookup halves them and loads only the documents that match. Built again
// when the book's file is replaced or its content changes.
struct BookIndex {
  std::shared_ptr<Store> store;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t version = 0;
  std::vector<NOTEID> ids;                                   // view order, each once
  std::vector<std::pair<std::string, std::uint32_t>> names;  // (name, place in ids), sorted
};

// The books' indexes by file and view names; kept by the runtime for its life.
struct DirectoryCache final : Object {
  std::map<std::string, std::shared_ptr<BookIndex>> books;
};

// A book without one of the views answers no names through it; a book that
// cannot be read fails the lookup.
STATUS buildIndex(Store& store, const std::vector<std::string>& spaces, BookIndex* index) {
  index->ids.clear();
  index->names.clear();
  std::unordered_set<NOTEID> seen;
  for (const auto& space : spaces) {
    NOTEID view = 0;
    const STATUS found = findDesignNote(store, space, NOTE_CLASS_VIEW, &view);
    if (found == ERR_NOT_FOUND) continue;
    if (found != NOERROR) return found;
    ViewDesign design;
    if (STATUS s = loadViewDesign(store, view, &design)) return s;
    std::shared_ptr<const ViewCacheEntry> entries;
    const STATUS built = cachedEntries(store, store, design, &entries);
    if (built == ERR_FORMULA_COMPILATION) continue;  // a view whose selection we cannot run
    if (built != NOERROR) return built;
    for (const auto& e : entries->entries) {
      if (seen.insert(e.id).second) index->ids.push_back(e.id);
    }
  }
  std::vector<std::string> names;
  for (std::uint32_t at = 0; at < index->ids.size(); ++at) {
    NoteData note;
    bool deleted = false;
    if (STATUS s = store.loadListed(index->ids[at], &note, &deleted)) return s;
    if (deleted) continue;
    namesOf(note, &names);
    for (auto& name : names) index->names.emplace_back(std::move(name), at);
  }
  std::sort(index->names.begin(), index->names.end());
  index->names.erase(std::unique(index->names.begin(), index->names.end()), index->names.end());
  return NOERROR;
}

// The books' reads of one lookup held together (one snapshot, its file locks
// taken once) until the lookup ends.
class BookReads {
 public:
  BookReads() = default;
  BookReads(const BookReads&) = delete;
  BookReads& operator=(const BookReads&) = delete;
  ~BookReads() {
    for (const auto& store : _stores) store->releaseReads();
  }
  void hold(const std::shared_ptr<Store>& store) {
    store->holdReads();
    _stores.push_back(store);
  }

 private:
  std::vector<std::shared_ptr<Store>> _stores;
};

// The index of the book in `file` for the views `spaces`, up to date; null
// with NOERROR when there is no such book. The book's reads stay held in
// `reads` for the rest of the lookup.
STATUS bookIndex(Runtime& rt, const std::filesystem::path& file, const std::vector<std::string>& spaces,
                 BookReads& reads, std::shared_ptr<const BookIndex>* out) {
  out->reset();
  if (!dynamic_cast<DirectoryCache*>(rt.directoryCache.get()))
    rt.directoryCache = std::make_unique<DirectoryCache>();
  auto& books = static_cast<DirectoryCache&>(*rt.directoryCache).books;
  std::string key = file.string();
  for (const auto& space : spaces) key.append(1, '\0').append(lowerAscii(space));

  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    const int error = errno;
    books.erase(key);
    return error == ENOENT || error == ENOTDIR ? NOERROR : ERR_DB_IO;
  }
  if (!S_ISREG(status.st_mode)) {
    books.erase(key);
    return NOERROR;
  }
  auto& index = books[key];
  if (index && (index->device != status.st_dev || index->inode != status.st_ino)) index.reset();
  if (!index) {
    auto fresh = std::make_shared<BookIndex>();
    if (STATUS s = Store::open(file, &fresh->store)) {
      books.erase(key);
      return s == ERR_DB_NOT_FOUND ? NOERROR : s;
    }
    fresh->device = status.st_dev;
    fresh->inode = status.st_ino;
    fresh->version = fresh->store->version() + 1;  // not built yet
    index = std::move(fresh);
  }
  reads.hold(index->store);
  const std::uint64_t version = index->store->version();
  if (index->version != version) {
    if (STATUS s = buildIndex(*index->store, spaces, index.get())) {
      books.erase(key);
      return s;
    }
    index->version = version;
  }
  *out = index;
  return NOERROR;
}

template <typename T>
void put(std::vector<BYTE>& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}
template <typename T>
void appendRaw(std::vector<BYTE>& out, T value) {
  auto* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}
template <typename T>
T get(const BYTE* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Buffer layout: {DWORD length, WORD names}; per name {DWORD length,
// WORD matches}; per match {DWORD length, WORD items}; per item {WORD type,
// WORD size, data}.
constexpr size_t kHeader = 6;

}  // namespace

STATUS NSGetServerList(const char* /*port*/, DHANDLE* retList) {
  Call call("NSGetServerList");
  if (retList) *retList = NULLHANDLE;
  if (call.failed()) return call.status();
  if (retList == nullptr) return ERR_INVALID_ARGUMENT;
  std::vector<std::string> servers;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::path(dataDirectory()) / "servers";
  if (std::filesystem::is_directory(base, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      if (!entry.is_directory()) continue;
      // The server's own name is kept beside its databases; else the folder's.
      std::ifstream nameFile(entry.path() / ".server", std::ios::binary);
      std::string name((std::istreambuf_iterator<char>(nameFile)), std::istreambuf_iterator<char>());
      servers.push_back(name.empty() ? entry.path().filename().string() : name);
    }
  }
  std::sort(servers.begin(), servers.end());
  auto memory = std::make_unique<Memory>();
  writeWord(memory->bytes, static_cast<WORD>(servers.size()));
  for (const auto& s : servers) writeWord(memory->bytes, static_cast<WORD>(s.size()));
  for (const auto& s : servers) memory->bytes.insert(memory->bytes.end(), s.begin(), s.end());
  *retList = call.rt.add(std::move(memory));
  return NOERROR;
}

STATUS NAMEGetAddressBooks(const char* server, WORD /*options*/, WORD* retCount, WORD* retLength,
                           DHANDLE* retBuffer) {
  Call call("NAMEGetAddressBooks");
  if (retBuffer) *retBuffer = NULLHANDLE;
  if (retCount) *retCount = 0;
  if (call.failed()) return call.status();
  if (retBuffer == nullptr) return ERR_INVALID_ARGUMENT;
  std::vector<std::string> paths;
  if (STATUS s = bookPaths(call.rt, server ? server : "", &paths)) return s;
  auto memory = std::make_unique<Memory>();
  for (const auto& p : paths) {
    memory->bytes.insert(memory->bytes.end(), p.begin(), p.end());
    memory->bytes.push_back(0);
  }
  if (retCount) *retCount = static_cast<WORD>(paths.size());
  if (retLength) *retLength = static_cast<WORD>(memory->bytes.size());
  *retBuffer = call.rt.add(std::move(memory));
  return NOERROR;
}

STATUS NAMELookup(const char* server, DWORD /*flags*/, WORD numNameSpaces, const char* nameSpaces,
                  WORD numNames, const char* names, WORD numItems, const char* items, DHANDLE* retBuffer) {
  Call call("NAMELookup");
  if (retBuffer) *retBuffer = NULLHANDLE;
  if (call.failed()) return call.status();
  if (retBuffer == nullptr || numNameSpaces == 0) return ERR_INVALID_ARGUMENT;
  std::vector<std::filesystem::path> files;
  if (STATUS s = lookupBookFiles(call.rt, server ? server : "", &files)) return s;
  auto spaces = splitNul(nameSpaces, numNameSpaces);
  auto wanted = splitNul(names, numNames);
  auto itemNames = splitNul(items, numItems);

  // Each book's index, in book order.
  BookReads reads;
  std::vector<std::shared_ptr<const BookIndex>> books;
  for (const auto& file : files) {
    std::shared_ptr<const BookIndex> index;
    if (STATUS s = bookIndex(call.rt, file, spaces, reads, &index)) return s;
    if (index) books.push_back(std::move(index));
  }

  std::vector<BYTE> out(kHeader, 0);
  put(out, 4, static_cast<WORD>(wanted.size()));
  for (const auto& name : wanted) {
    size_t nameAt = out.size();
    out.resize(out.size() + kHeader, 0);
    WORD matches = 0;
    const std::string lowered = lowerAscii(name);
    std::vector<std::uint32_t> places;
    for (const auto& book : books) {
      auto [first, last] =
          std::equal_range(book->names.begin(), book->names.end(), std::make_pair(lowered, std::uint32_t{0}),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
      places.clear();
      for (auto it = first; it != last; ++it) places.push_back(it->second);
      std::sort(places.begin(), places.end());  // view order, as the book lists them
      places.erase(std::unique(places.begin(), places.end()), places.end());
      for (std::uint32_t place : places) {
        NoteData note;
        bool deleted = false;
        if (STATUS s = book->store->loadListed(book->ids[place], &note, &deleted)) return s;
        if (deleted) continue;
        size_t matchAt = out.size();
        out.resize(out.size() + kHeader, 0);
        put(out, matchAt + 4, static_cast<WORD>(itemNames.size()));
        for (const auto& itemName : itemNames) {
          const Item* found = nullptr;
          for (const auto& item : note.items) {
            if (sameName(item.name, itemName)) {
              found = &item;
              break;
            }
          }
          WORD type = found ? found->type() : WORD{0};
          WORD size = found ? static_cast<WORD>(found->value.size() - 2) : WORD{0};
          appendRaw(out, type);
          appendRaw(out, size);
          if (found) out.insert(out.end(), found->value.begin() + 2, found->value.end());
        }
        put(out, matchAt, static_cast<DWORD>(out.size() - matchAt));
        ++matches;
      }
      if (matches) break;  // the first book that knows the name answers
    }
    put(out, nameAt, static_cast<DWORD>(out.size() - nameAt));
    put(out, nameAt + 4, matches);
  }
  put(out, 0, static_cast<DWORD>(out.size()));
  auto memory = std::make_unique<Memory>();
  memory->bytes = std::move(out);
  *retBuffer = call.rt.add(std::move(memory));
  return NOERROR;
}

void* NAMELocateNextName(void* lookup, void* previousName, WORD* retNumMatches) {
  if (lookup == nullptr) return nullptr;
  auto* base = static_cast<BYTE*>(lookup);
  DWORD total = get<DWORD>(base);
  BYTE* name = previousName ? static_cast<BYTE*>(previousName) + get<DWORD>(static_cast<BYTE*>(previousName))
                            : base + kHeader;
  if (name + kHeader > base + total) return nullptr;
  if (retNumMatches) *retNumMatches = get<WORD>(name + 4);
  return name;
}

void* NAMELocateNextMatch(void* lookup, void* name, void* previousMatch) {
  if (lookup == nullptr || name == nullptr) return nullptr;
  auto* n = static_cast<BYTE*>(name);
  BYTE* end = n + get<DWORD>(n);
  BYTE* match = previousMatch
                    ? static_cast<BYTE*>(previousMatch) + get<DWORD>(static_cast<BYTE*>(previousMatch))
                    : n + kHeader;
  return match + kHeader <= end ? match : nullptr;
}

void* NAMELocateItem(void* match, WORD item, WORD* retDataType, WORD* retSize) {
  if (match == nullptr) return nullptr;
  auto* m = static_cast<BYTE*>(match);
  if (item >= get<WORD>(m + 4)) return nullptr;
  BYTE* p = m + kHeader;
  for (WORD i = 0; i < item; ++i) p += 4 + get<WORD>(p + 2);
  WORD type = get<WORD>(p);
  WORD size = get<WORD>(p + 2);
  if (type == 0) return nullptr;
  if (retDataType) *retDataType = type;
  if (retSize) *retSize = size;
  return p + 4;
}

STATUS NAMEGetTextItem(void* match, WORD item, WORD member, char* buffer, WORD bufferLength) {
  if (buffer && bufferLength) buffer[0] = '\0';
  WORD type = 0, size = 0;
  auto* data = static_cast<BYTE*>(NAMELocateItem(match, item, &type, &size));
  if (data == nullptr) return ERR_ITEM_NOT_FOUND;
  std::vector<BYTE> value;
  writeWord(value, type);
  value.insert(value.end(), data, data + size);
  auto texts = textEntries(value);
  if (!texts) return ERR_ITEM_DATATYPE;
  if (member >= texts->size()) return ERR_ITEM_NOT_FOUND;
  copyOut((*texts)[member], buffer, bufferLength);
  return NOERROR;
}

}  // namespace notes
