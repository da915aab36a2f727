// Process-wide state behind the API: the handle table and the call gate that
// every entry point passes (runtime and thread checks, fault injection, the
// runtime lock).
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "notes/errors.h"
#include "notes/global.h"
#include "notes/security.h"
#include "store.h"

namespace notes::detail {

struct Object {
  virtual ~Object() = default;
};

struct OpenDatabase final : Object {
  OpenDatabase() = default;
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  // A transaction this handle began and never ended is rolled back.
  ~OpenDatabase() override {
    if (inTransaction && store) (void)store->endBatch(false);
    for (; readHolds > 0 && store; --readHolds) store->releaseReads();
  }
  std::shared_ptr<Store> store;
  std::string server;          // as given by the caller (LMBCS)
  std::string path;            // as given by the caller (LMBCS)
  bool inTransaction = false;  // this handle began the store's open transaction
  int readHolds = 0;           // the store's read holds this handle took
};

struct OpenNote final : Object {
  DBHANDLE db = 0;
  NoteData data;
  DHANDLE responseTable = 0;  // owned: freed with the note
};

struct Memory final : Object {
  std::vector<BYTE> bytes;
};

struct IdTable final : Object {
  std::set<DWORD> ids;
};

// The value of one item of an open note; the handle is the item's identity.
struct ItemValue final : Object {
  NOTEHANDLE note = 0;
};

struct EmRegistration final : Object {
  WORD eventId = 0;
  DWORD flags = 0;
  EMHANDLER handler = nullptr;
};

struct Fault {
  STATUS status = 0;
  int count = 0;
  int skip = 0;
};

class Runtime {
 public:
  static Runtime& get();

  std::recursive_mutex mutex;
  int initCount = 0;
  unsigned long long generation = 0;
  std::string iniPath;
  std::map<std::string, Fault> faults;
  void (*updateInterruptHook)() = nullptr;
  void (*iniStatHook)(struct stat*) = nullptr;
  bool noteOpenExtExported = true;
  bool idUnlocked = false;  // the protected ID's password was given
  int zone = 0;
  int dst = 0;

  DHANDLE add(std::unique_ptr<Object> object);
  template <typename T>
  T* find(DHANDLE handle) {
    // Calls come in runs on one note: the last handle found is kept.
    if (handle != _lastHandle || handle == 0) {
      auto it = _objects.find(handle);
      if (it == _objects.end()) return nullptr;
      _lastHandle = handle;
      _lastObject = it->second.get();
    }
    return as<T>(_lastObject);
  }
  Object* findAny(DHANDLE handle);
  void remove(DHANDLE handle);
  void clear();
  int count() const { return static_cast<int>(_objects.size()); }
  template <typename T, typename Fn>
  void forEach(Fn fn) {
    for (auto& [handle, object] : _objects) {
      if (auto* typed = as<T>(object.get())) fn(handle, *typed);
    }
  }

  // Collections have 16-bit handles of their own.
  HCOLLECTION addCollection(std::unique_ptr<Object> collection);
  std::map<HCOLLECTION, std::unique_ptr<Object>> collections;

  using Objects = std::map<DHANDLE, std::unique_ptr<Object>>;

  // Open notes come and go with every document read or written: the table
  // entries of closed ones (node, object and the room of the note's item
  // vector) are kept, up to a bound, for the next. An entry holds an
  // OpenNote, cleared; place it under a fresh handle, or keep it back.
  Objects::node_type takeNoteEntry();
  NOTEHANDLE placeNote(Objects::node_type entry);
  void keepNoteEntry(Objects::node_type entry);
  // Removes the note's handle, its entry kept for the next.
  void retireNote(NOTEHANDLE handle);

  // Item value handles of an open note.
  DHANDLE itemHandle(NOTEHANDLE note, Item& item);
  void dropItemHandles(NoteData& data);
  void dropItemHandle(Item& item);

  // What the name lookups keep between calls (directory.cpp): the address
  // books held open with their name index. Let go when the runtime ends.
  std::unique_ptr<Object> directoryCache;

 private:
  // The object as a T, or null. Handles are looked up on every call: for the
  // final kinds an exact type test does it without a search of the class tree.
  template <typename T>
  static T* as(Object* object) {
    if constexpr (std::is_final_v<T>) {
      return object != nullptr && typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
    } else {
      return dynamic_cast<T*>(object);
    }
  }

  // The next handle value (the last one found forgotten when the counter
  // wrapped onto it).
  DHANDLE takeHandle();

  Objects _objects;
  // Item value handles come and go with nearly every item read: the table
  // entries of dropped ones (node and object) are kept, up to a bound, and
  // used again rather than freed and allocated again.
  static constexpr size_t kSpareItemValues = 256;
  std::vector<Objects::node_type> _spareItemValues;
  static constexpr size_t kSpareNotes = 16;
  std::vector<Objects::node_type> _spareNotes;
  // The object of the last handle found; cleared whenever that handle's
  // object is replaced or removed.
  DHANDLE _lastHandle = 0;
  Object* _lastObject = nullptr;
  DHANDLE _next = 1;
  HCOLLECTION _nextCollection = 1;
};

// Entered by every API call: holds the runtime lock for the call's length.
class Call {
 public:
  explicit Call(const char* name);
  [[nodiscard]] STATUS status() const { return _status; }
  [[nodiscard]] bool failed() const { return _status != NOERROR; }
  Runtime& rt;

 private:
  std::unique_lock<std::recursive_mutex> _lock;
  STATUS _status = NOERROR;
};

// Helpers shared by the API files.
std::string_view lmbcsName(const char* name, WORD length);  // the caller's name; length 0: up to the NUL
// ASCII case-insensitive. Inline: every item lookup compares the name with
// each item's in turn, and most differ in length or at once.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
std::string lowerAscii(std::string_view text);
void copyOut(std::string_view text, char* buffer, WORD bufferLength, WORD* retLength = nullptr);
WORD readWord(const BYTE* p);
void writeWord(std::vector<BYTE>& out, WORD value);
TIMEDATE nowTimeDate();

}  // namespace notes::detail
