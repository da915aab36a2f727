// Runtime start and end, per-thread initialisation, the handle table and the
// call gate.
#include "notes/runtime.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "notes/osenv.h"
#include "notes/timedate.h"
#include "state.h"
#include "win/codepage.h"

namespace notes {
namespace detail {
namespace {

// A thread counts as initialised only while its generation matches the runtime's. depth counts
// that thread's init calls still open.
struct ThreadState {
  unsigned long long generation = 0;
  int depth = 0;
};
thread_local ThreadState tThread;

// NotesTerm and each fresh start bump rt.generation, so a thread's old depth stops counting
// without any need to visit the thread.
bool threadInside(const Runtime& rt) { return tThread.generation == rt.generation && tThread.depth > 0; }

// The zone of the system clock in the client's form (hours west, fractional
// minutes as hundreds) and whether it observes daylight saving.
void systemZone(int* zone, int* dst) {
  auto offsetAt = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<long>(local.tm_gmtoff);
  };
  long january = offsetAt(1705320000);  // 2024-01-15 12:00 GMT
  long july = offsetAt(1721044800);     // 2024-07-15 12:00 GMT
  *dst = january != july ? 1 : 0;
  // Daylight saving moves the offset east, so the smaller of the two offsets is standard time in
  // either hemisphere. For example, at GMT+5:30 both offsets are 19800, west is -330, value is 5 +
  // 30*100 = 3005 and the zone is -3005. US Eastern gives -18000 and -14400, so the zone is 5 with
  // dst 1.
  long west = -std::min(january, july) / 60;  // minutes west of GMT
  long value = std::labs(west) / 60 + (std::labs(west) % 60) * 100;
  *zone = static_cast<int>(west < 0 ? -value : value);
}

}  // namespace

Runtime& Runtime::get() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

DHANDLE Runtime::takeHandle() {
  // The counter never hands out 0. _lastHandle is cleared if it equals the value handed out, so it
  // never names a reused handle.
  DHANDLE handle = _next++;
  if (_next == 0) _next = 1;
  if (handle == _lastHandle) _lastHandle = 0;  // a handle used again after the counter wrapped
  return handle;
}

DHANDLE Runtime::add(std::unique_ptr<Object> object) {
  DHANDLE handle = takeHandle();
  // After the counter wraps, operator[] replaces and destroys any object still held at that
  // handle.
  _objects[handle] = std::move(object);
  return handle;
}

Object* Runtime::findAny(DHANDLE handle) {
  auto it = _objects.find(handle);
  return it == _objects.end() ? nullptr : it->second.get();
}

void Runtime::remove(DHANDLE handle) {
  if (handle == _lastHandle) _lastHandle = 0;
  _objects.erase(handle);
}

void Runtime::clear() {
  collections.clear();
  _objects.clear();
  _spareItemValues.clear();
  _spareNotes.clear();
  _lastHandle = 0;
  directoryCache.reset();
}

HCOLLECTION Runtime::addCollection(std::unique_ptr<Object> collection) {
  // Skip values still in use once the counter wraps.
  while (_nextCollection == 0 || collections.count(_nextCollection)) ++_nextCollection;
  HCOLLECTION handle = _nextCollection++;
  collections[handle] = std::move(collection);
  return handle;
}

Runtime::Objects::node_type Runtime::takeNoteEntry() {
  if (_spareNotes.empty()) {
    // A node is made by extracting from a throwaway map, so it owns a new OpenNote under key 0
    // until placeNote sets its key.
    Objects made;
    made.emplace(0, std::make_unique<OpenNote>());
    return made.extract(made.begin());
  }
  Objects::node_type entry = std::move(_spareNotes.back());
  _spareNotes.pop_back();
  return entry;
}

NOTEHANDLE Runtime::placeNote(Objects::node_type entry) {
  const DHANDLE handle = takeHandle();
  entry.key() = handle;
  auto placed = _objects.insert(std::move(entry));
  // A handle still in use when the counter wrapped is replaced, as add does.
  if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
  return handle;
}

void Runtime::keepNoteEntry(Objects::node_type entry) {
  // A null entry, or a full pool of kSpareNotes, lets the entry be destroyed.
  if (!entry || _spareNotes.size() >= kSpareNotes) return;
  auto& note = static_cast<OpenNote&>(*entry.mapped());
  // The item vector is cleared but kept, so a reused note keeps its capacity. Every other field
  // returns to its default.
  std::vector<Item> items = std::move(note.data.items);
  items.clear();
  note.db = 0;
  note.responseTable = 0;
  note.data = NoteData{};
  note.data.items = std::move(items);
  _spareNotes.push_back(std::move(entry));
}

void Runtime::retireNote(NOTEHANDLE handle) {
  if (handle == _lastHandle) _lastHandle = 0;
  Objects::node_type entry = _objects.extract(handle);
  // An entry that held another kind of object, or nothing, is destroyed here rather than kept.
  if (entry && as<OpenNote>(entry.mapped().get()) != nullptr) keepNoteEntry(std::move(entry));
}

DHANDLE Runtime::itemHandle(NOTEHANDLE note, Item& item) {
  // A stale handle, one that no longer names an ItemValue, is replaced with a fresh one.
  if (item.handle != 0 && find<ItemValue>(item.handle) != nullptr) return item.handle;
  if (_spareItemValues.empty()) {
    auto value = std::make_unique<ItemValue>();
    value->note = note;
    item.handle = add(std::move(value));
    return item.handle;
  }
  Objects::node_type entry = std::move(_spareItemValues.back());
  _spareItemValues.pop_back();
  const DHANDLE handle = takeHandle();
  entry.key() = handle;
  static_cast<ItemValue&>(*entry.mapped()).note = note;
  auto placed = _objects.insert(std::move(entry));
  // A handle still in use when the counter wrapped is replaced, as add does.
  if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
  item.handle = handle;
  return handle;
}

void Runtime::dropItemHandle(Item& item) {
  if (item.handle == 0) return;
  if (item.handle == _lastHandle) _lastHandle = 0;
  Objects::node_type entry = _objects.extract(item.handle);
  item.handle = 0;
  // Only ItemValue entries are pooled, up to kSpareItemValues; any other entry is destroyed.
  if (entry && _spareItemValues.size() < kSpareItemValues && as<ItemValue>(entry.mapped().get()) != nullptr) {
    _spareItemValues.push_back(std::move(entry));
  }
}

void Runtime::dropItemHandles(NoteData& data) {
  for (auto& item : data.items) dropItemHandle(item);
}

// The runtime mutex stays locked for the whole life of the Call, so every public call runs one at
// a time.
Call::Call(const char* name) : rt(Runtime::get()), _lock(rt.mutex) {
  if (rt.initCount == 0) {
    _status = ERR_NOT_INITIALIZED;
    return;
  }
  if (!threadInside(rt)) {
    _status = ERR_THREAD_NOT_INITIALIZED;
    return;
  }
  if (rt.faults.empty()) return;  // the usual case: no text made for the lookups
  // The call's own name is checked before "*". A skipped fault lets checking go on to the wildcard
  // in the same call. For example, Fault{status, 2, 1} lets one call through, fails the next two,
  // and is then erased.
  for (const char* key : {name, "*"}) {
    auto it = rt.faults.find(key);
    if (it == rt.faults.end()) continue;
    Fault& fault = it->second;
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    _status = fault.status;
    if (--fault.count <= 0) rt.faults.erase(it);
    return;
  }
}

std::string_view lmbcsName(const char* name, WORD length) {
  if (name == nullptr) return {};
  // A length of 0 means the name ends at its NUL; otherwise at most length bytes are taken,
  // stopping at an earlier NUL.
  return length == 0 ? std::string_view(name) : std::string_view(name, strnlen(name, length));
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Output is cut to bufferLength - 1 bytes and always NUL-terminated. For example, "abcdef" into 4
// bytes gives "abc" with retLength 3. With no buffer, or a zero length, retLength is 0.
void copyOut(std::string_view text, char* buffer, WORD bufferLength, WORD* retLength) {
  WORD n = 0;
  if (buffer != nullptr && bufferLength > 0) {
    n = static_cast<WORD>(std::min<size_t>(text.size(), bufferLength - 1u));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  if (retLength) *retLength = n;
}

// Reads a little-endian word, low byte first.
WORD readWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

void writeWord(std::vector<BYTE>& out, WORD value) {
  // One insert: two push_backs into an empty value allocated twice.
  const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  out.insert(out.end(), bytes, bytes + 2);
}

}  // namespace detail

using namespace detail;

namespace {

STATUS startRuntime(const std::string& iniPath) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  // Only the first of nested starts sets up the runtime; later ones only raise the count and the
  // thread's depth.
  if (rt.initCount++ == 0) {
    ++rt.generation;
    // The caller names the file in its native code page; the client finds
    // it by the name the file system knows it by.
    rt.iniPath = iniPath.empty() ? (std::filesystem::path(dataDirectory()) / "notes.ini").string()
                                 : win::FileSystemName(iniPath);
    rt.idUnlocked = false;
    systemZone(&rt.zone, &rt.dst);
  }
  // A thread left from an earlier generation starts again at depth 0.
  if (tThread.generation != rt.generation) {
    tThread.generation = rt.generation;
    tThread.depth = 0;
  }
  ++tThread.depth;
  // The client's own zone settings win over the system's.
  char value[MAXENVVALUE + 1];
  // These are read on every start, so values set in notes.ini after the first start take effect on
  // the next one.
  if (OSGetEnvironmentString("TimeZone", value, MAXENVVALUE)) rt.zone = std::atoi(value);
  if (OSGetEnvironmentString("DST", value, MAXENVVALUE)) rt.dst = std::atoi(value) != 0;
  return NOERROR;
}

}  // namespace

STATUS NotesInitIni(const char* iniPath) {
  // An empty path is refused here because startRuntime would treat it as a request for the default
  // notes.ini.
  if (iniPath == nullptr || *iniPath == '\0') return ERR_INVALID_ARGUMENT;
  return startRuntime(iniPath);
}

STATUS NotesInitExtended(int argc, char** argv) {
  std::string ini;
  // argv[0] is skipped, and the last argument that starts with '=' names the notes.ini.
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] != nullptr && argv[i][0] == '=') ini = argv[i] + 1;
  }
  return startRuntime(ini);
}

void NotesTerm() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  if (rt.initCount == 0) return;
  // Only the call that matches the first start clears the runtime; any call with no runtime
  // started is ignored.
  if (--rt.initCount > 0) return;
  rt.clear();
  rt.idUnlocked = false;
  ++rt.generation;  // every thread is outside the runtime again
}

STATUS NotesInitThread() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  if (rt.initCount == 0) return ERR_NOT_INITIALIZED;
  if (tThread.generation != rt.generation) {
    tThread.generation = rt.generation;
    tThread.depth = 0;
  }
  ++tThread.depth;
  return NOERROR;
}

void NotesTermThread() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  // A thread from an earlier generation, or one at depth 0, is left as it is.
  if (tThread.generation == rt.generation && tThread.depth > 0) --tThread.depth;
}

bool isNoteOpenExtExported() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  return rt.noteOpenExtExported;
}

void setNoteOpenExtExported(bool exported) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  rt.noteOpenExtExported = exported;
}

std::string dataDirectory() {
  // The explicit variable comes first, then XDG_DATA_HOME, then HOME. With none of these set, the
  // path is relative to the current directory.
  if (const char* dir = std::getenv("QV_NOTES_DATA"); dir != nullptr && *dir != '\0') return dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/quorvel/notes";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/quorvel/notes";
}

namespace testing {

void failCall(const std::string& callName, STATUS status, int count, int skip) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  // Replaces any fault set for the same name. The name "*" matches every call.
  rt.faults[callName] = Fault{status, count, skip};
}

void clearFaults() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  rt.faults.clear();
}

void setUpdateInterruptHook(void (*hook)()) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  rt.updateInterruptHook = hook;
}

void setIniStatHook(void (*hook)(struct stat*)) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  rt.iniStatHook = hook;
}

int openHandleCount() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  int n = static_cast<int>(rt.collections.size());
  // Item values and EmRegistration objects are left out of the count; collections are counted.
  rt.forEach<Object>([&](DHANDLE, Object& o) {
    if (dynamic_cast<ItemValue*>(&o) == nullptr && dynamic_cast<EmRegistration*>(&o) == nullptr) ++n;
  });
  return n;
}

}  // namespace testing
}  // namespace notes
