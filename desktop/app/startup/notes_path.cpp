/*
 * Makes nnotes.dll loadable for the modules that follow. If the library cannot be loaded as it is,
 * the registry keys are tried in array order. The first whose Path value names a folder holding
 * the library as a plain file wins, and that folder is appended to the process's PATH.
 */
#include "startup/notes_path.h"

#include <string>
#include <vector>

#include "qvlog/RegistryKey.h"
#include "win/environment.h"
#include "win/filesearch.h"
#include "win/module.h"

namespace qvconfig {
namespace {

constexpr const char* kNotesKeys[] = {
    "SOFTWARE\\Lotus\\Notes\\6.0", "SOFTWARE\\Lotus\\Notes\\5.0", "SOFTWARE\\Lotus\\Notes\\4.0",
    "SOFTWARE\\Lotus\\Notes\\7.0", "SOFTWARE\\Lotus\\Notes\\8.0",
};
constexpr char kNotesLibrary[] = "nnotes.dll";
constexpr win::DWORD kPathRoom = 0x8000;

constexpr win::DWORD kNotPlainFile = win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM |
                                     win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_TEMPORARY |
                                     win::FILE_ATTRIBUTE_SPARSE_FILE | win::FILE_ATTRIBUTE_REPARSE_POINT |
                                     win::FILE_ATTRIBUTE_OFFLINE;

// Callers pass only non-empty folders, since back() on an empty string is undefined. A folder that
// already ends in a separator gets no second one.
bool holdsNotesLibrary(const std::string& folder) {
  std::string path = folder;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += kNotesLibrary;
  if (path.size() >= win::MAX_PATH) return false;
  const win::DWORD attributes = win::GetFileAttributesA(path.c_str());
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & kNotPlainFile) == 0;
}

}  // namespace

void addNotesToPath() {
  // A library that already loads needs no PATH change, and the handle is released at once.
  if (win::HMODULE notes = win::LoadLibraryA(kNotesLibrary)) {
    win::FreeLibrary(notes);
    return;
  }
  std::string folder;
  for (const char* key : kNotesKeys) {
    qvlog::RegistryKey notesKey(false, key);
    const std::string candidate = notesKey.readString("Path", "");
    if (!candidate.empty() && holdsNotesLibrary(candidate)) {
      folder = candidate;
      break;
    }
  }
  if (folder.empty()) return;

  std::vector<char> path(kPathRoom, '\0');
  win::DWORD length = win::GetEnvironmentVariableA("PATH", path.data(), kPathRoom);
  // GetEnvironmentVariableA returns the size it needs when the buffer is too small, so a length of
  // kPathRoom or more means nothing was read. An unset PATH gives 0, and then no leading ';' is
  // added.
  if (length >= kPathRoom) return;  // too long to read whole
  if (length + folder.size() + 2 > kPathRoom) return;
  std::string extended(path.data(), length);
  if (!extended.empty()) extended += ';';
  extended += folder;
  win::SetEnvironmentVariableA("PATH", extended.c_str());
}

}  // namespace qvconfig
