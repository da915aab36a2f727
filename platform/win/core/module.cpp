/*
 * Emulates the Windows module loader on top of dlopen. A name becomes a POSIX path and gets ".dll"
 * when it has no extension. It is then resolved as an explicit path, as a module already loaded
 * under that file name, from the program folder, the working directory and PATH, and finally by
 * the system loader. Every successful dlopen passes through remember, which counts references per
 * handle in one shared table, and FreeLibrary undoes one count and one dlopen at a time. Module
 * handles are the loader's own handles, treated as link_map pointers; the main program is the
 * dlopen(nullptr) handle and is never counted.
 */
#include "win/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "buffers.h"
#include "utf.h"
#include "win/environment.h"
#include "win/error.h"
#include "win/paths.h"

namespace win {
namespace {

// Message from the last failed load on this thread, cleared when load starts and returned by
// LastModuleLoadError; lookups by name leave it as it was.
thread_local std::string t_loadError;
// Only stored and handed back by SetErrorMode and GetErrorMode; nothing here reads it to change
// how loading behaves.
std::atomic<UINT> g_errorMode{0};

// Modules loaded through LoadLibrary, for lookups by file name.
struct LoadedModules {
  std::mutex mutex;
  struct Entry {
    std::string path;
    // One count per successful dlopen of this handle; FreeLibrary drops the entry when the count
    // reaches zero.
    int references = 0;
  };
  // Keyed by the loader's handle, so one library reached under two names shares a single entry.
  std::map<void*, Entry> entries;
};

LoadedModules& loadedModules() {
  // Never destroyed, so calls made during static destruction still find the table.
  static LoadedModules* modules = new LoadedModules;
  return *modules;
}

void* programHandle() {
  // Opened once; it stands for the program in GetModuleHandle(nullptr) and is never
  // reference-counted.
  static void* handle = ::dlopen(nullptr, RTLD_NOW);
  return handle;
}

bool sameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::foldAscii(a[i]) != detail::foldAscii(b[i])) return false;
  }
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string absolute(const std::string& path) {
  // Relative paths are joined to the working directory; if that cannot be read, the path comes
  // back unchanged and still relative.
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return PathJoin(std::string_view(cwd), path);
}

// True when `handle` is one of the objects the loader has mapped.
bool isLoaded(const void* handle) {
  if (handle == nullptr) return false;
  link_map* map = nullptr;
  // Walks the loader's chain of mapped objects from the program's own entry and compares
  // addresses, so only a real link_map entry is accepted; pathOf relies on this before casting.
  if (::dlinfo(programHandle(), RTLD_DI_LINKMAP, &map) != 0) return false;
  for (; map != nullptr; map = map->l_next) {
    if (map == handle) return true;
  }
  return false;
}

std::string programPath() {
  std::string buffer(PATH_MAX, '\0');
  // readlink writes no terminator, hence the resize to the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

std::string pathOf(void* handle) {
  if (handle == nullptr || handle == programHandle()) return programPath();
  if (!isLoaded(handle)) return {};
  auto* map = static_cast<link_map*>(handle);
  // An empty l_name is the loader's entry for the program itself; a relative l_name is made
  // absolute against the working directory.
  if (map->l_name == nullptr || map->l_name[0] == 0) return programPath();
  return absolute(map->l_name);
}

HMODULE remember(void* handle) {
  LoadedModules& modules = loadedModules();
  std::lock_guard guard(modules.mutex);
  auto& entry = modules.entries[handle];
  // The path is read only on the first reference; later dlopen calls for the same handle just
  // raise the count.
  if (entry.references++ == 0) entry.path = pathOf(handle);
  return static_cast<HMODULE>(handle);
}

HMODULE openFile(const std::string& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    t_loadError = why ? why : "cannot load " + path;
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return remember(handle);
}

// A module already loaded under this file name, with a new reference.
std::optional<std::string> loadedPathByName(std::string_view fileName) {
  LoadedModules& modules = loadedModules();
  std::lock_guard guard(modules.mutex);
  for (const auto& [handle, entry] : modules.entries) {
    // No reference is taken here: load reopens the returned path through openFile, whose dlopen
    // adds it.
    if (sameFileName(PathFindFileName(std::string_view(entry.path)), fileName)) return entry.path;
  }
  return std::nullopt;
}

std::vector<std::string> searchFolders() {
  std::vector<std::string> folders{ProgramFolder()};
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) folders.emplace_back(cwd);
  const std::string path = GetEnvironmentValue("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    // Both ';' and ':' split entries, and empty ones are skipped: "a::b;" yields "a" and "b", and
    // the loop ends once start passes the end, here at 6.
    const std::size_t end = std::min(path.find_first_of(";:", start), path.size());
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

HMODULE load(std::string name) {
  t_loadError.clear();
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  name = ToPosixPath(name);
  // Windows adds ".dll" to a name without an extension; a trailing '.' asks
  // for the name exactly as written.
  if (std::string_view(PathFindFileName(std::string_view(name))).find('.') == std::string_view::npos) {
    // Only the file-name part is checked, so "dir.x/foo" becomes "dir.x/foo.dll", "foo." becomes
    // "foo" below and "lib.so" stays as written.
    name += ".dll";
  } else if (name.back() == '.') {
    name.pop_back();
  }

  // A name with a separator is a path and is never searched for; it must name a regular file.
  if (name.find('/') != std::string::npos) {
    const std::string path = absolute(name);
    if (!isRegularFile(path)) {
      t_loadError = "no such file: " + path;
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return openFile(path);
  }
  // An already loaded module wins over the search, wherever it was loaded from.
  if (auto loaded = loadedPathByName(name)) return openFile(*loaded);
  for (const std::string& folder : searchFolders()) {
    const std::string candidate = absolute(PathJoin(std::string_view(folder), std::string_view(name)));
    if (isRegularFile(candidate)) return openFile(candidate);
  }
  // System libraries the loader finds on its own.
  ::dlerror();
  if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return remember(handle);
  const char* why = ::dlerror();
  t_loadError = why ? why : "not found: " + name;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// Finds a loaded module without taking a reference; a path must equal the stored absolute path
// exactly, while a bare name matches on file name only.
HMODULE handleByName(std::string name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  name = ToPosixPath(name);
  if (PathFindFileName(std::string_view(name)).find('.') == std::string_view::npos) name += ".dll";
  const bool byPath = name.find('/') != std::string::npos;
  const std::string wanted = byPath ? absolute(name) : name;
  LoadedModules& modules = loadedModules();
  std::lock_guard guard(modules.mutex);
  for (const auto& [handle, entry] : modules.entries) {
    const bool match =
        byPath ? entry.path == wanted : sameFileName(PathFindFileName(std::string_view(entry.path)), wanted);
    if (match) return static_cast<HMODULE>(handle);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

template <class Char>
DWORD copyTruncated(std::basic_string_view<Char> text, Char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    SetLastError(ERROR_SUCCESS);
    return detail::copyOut(text, buffer, size);
  }
  // Too long: the text is cut to size - 1 units plus a terminator and size is returned; with
  // "/a/b" and size 4 the buffer holds "/a/".
  text.copy(buffer, size - 1);
  buffer[size - 1] = Char();
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

HMODULE LoadLibraryW(const WCHAR* fileName) { return load(detail::toUtf8(detail::wideView(fileName))); }

HMODULE LoadLibraryA(const char* fileName) { return load(fileName ? fileName : ""); }

BOOL FreeLibrary(HMODULE module) {
  void* handle = module;
  // The program handle was never counted, so freeing it succeeds and changes nothing.
  if (handle != nullptr && handle == programHandle()) return TRUE;
  {
    LoadedModules& modules = loadedModules();
    std::lock_guard guard(modules.mutex);
    auto it = modules.entries.find(handle);
    if (it == modules.entries.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second.references == 0) modules.entries.erase(it);
  }
  ::dlclose(handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Values below 0x10000 are ordinals rather than name pointers, and ordinals are reported as not
  // found.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(module, procName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(const WCHAR* moduleName) {
  if (moduleName == nullptr) return static_cast<HMODULE>(programHandle());
  return handleByName(detail::toUtf8(moduleName));
}

HMODULE GetModuleHandleA(const char* moduleName) {
  if (moduleName == nullptr) return static_cast<HMODULE>(programHandle());
  return handleByName(moduleName);
}

BOOL GetModuleHandleExW(DWORD flags, const WCHAR* name, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  HMODULE found = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    found = ModuleFromAddress(name);
    if (found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  } else {
    found = GetModuleHandleW(name);
  }
  if (found == nullptr) return FALSE;
  const bool keepCount =
      flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN);
  // Unless told otherwise, the module gets one more reference: dlopen with RTLD_NOLOAD succeeds
  // only for a library already loaded, and remember records it, so a later FreeLibrary balances
  // it.
  if (!keepCount && found != programHandle()) {
    const std::string path = pathOf(found);
    void* again = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    remember(again);
  }
  *module = found;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
  const std::string path = pathOf(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = detail::fromUtf8(path);
  return copyTruncated<char16_t>(wide, fileName, size);
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
  const std::string path = pathOf(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return copyTruncated<char>(path, fileName, size);
}

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  // dladdr1 with RTLD_DL_LINKMAP reports the link_map of the object holding the address; that
  // pointer serves as the handle, matching isLoaded and pathOf, and no reference is taken.
  if (address == nullptr || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return nullptr;
  }
  if (map->l_name == nullptr || map->l_name[0] == 0) return static_cast<HMODULE>(programHandle());
  return reinterpret_cast<HMODULE>(map);
}

std::string ModulePath(HMODULE module) { return pathOf(module); }

std::string LastModuleLoadError() { return t_loadError; }

UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }

UINT GetErrorMode() { return g_errorMode.load(); }

}  // namespace win
