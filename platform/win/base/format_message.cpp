/*
 * Looks up fixed English texts for Win32 error codes and COM HRESULTs and writes them in the
 * manner of FormatMessage, ending in CR LF, for narrow and wide callers. Both entry points pass
 * straight to one template. It checks the flags, buffer and language, finds the text, and then
 * either copies it into the caller's buffer or allocates one with LocalAlloc and stores that
 * pointer through the buffer argument. Every path through the template sets the thread's last
 * error, so after a zero return the cause is read from GetLastError. Memory handed out is released
 * with LocalFree.
 */
#include "win/format_message.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "win/com.h"
#include "win/error.h"

namespace win {
namespace {

// Pairs a message id with its text; the id is either a Win32 code or an HRESULT cast to DWORD.
struct SystemText {
  DWORD id;
  const char* text;
};

// The system's English texts for the codes the system meets. All are ASCII,
// so the wide form is the same characters.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable."},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found in the image file."},
    {static_cast<DWORD>(E_NOTIMPL), "Not implemented"},
    {static_cast<DWORD>(E_NOINTERFACE), "No such interface supported"},
    {static_cast<DWORD>(E_POINTER), "Invalid pointer"},
    {static_cast<DWORD>(E_FAIL), "Unspecified error"},
    {static_cast<DWORD>(E_UNEXPECTED), "Catastrophic failure"},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION),
     "Class does not support aggregation (or class object is remote)"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), "Class not registered"},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), "CoInitialize has not been called."},
};

// Scans the table in order and returns nullptr when nothing matches. For example, 0x80070005 is
// not listed, so its low word 5 (ERROR_ACCESS_DENIED) is looked up instead. The recursion goes at
// most one level, because the low word never has the high bits set.
const char* findSystemText(DWORD id) {
  for (const SystemText& entry : kSystemTexts) {
    if (entry.id == id) return entry.text;
  }
  // An HRESULT of the Win32 facility carries the Win32 code in its low word.
  if ((id & 0xFFFF0000u) == 0x80070000u) return findSystemText(id & 0xFFFFu);
  return nullptr;
}

// The low ten bits of a LANGID are the primary language, so any sublanguage passes: 0x0409 gives
// 0x09 (English), and 0 gives neutral.
bool languageKnown(DWORD languageId) {
  const DWORD primary = languageId & 0x3FF;
  return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// The shared body of the narrow and wide forms; every text is ASCII.
template <typename Char>
DWORD formatSystemMessage(DWORD flags, DWORD messageId, DWORD languageId, Char* buffer, DWORD size) {
  // Only the system table is a source; a string or module source is refused even when FROM_SYSTEM
  // is also set.
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
      (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // In allocate mode, buffer is where the new pointer is stored, so it must be non-null in both
  // modes.
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The language is checked before the id, so an unknown language paired with an unknown id
  // reports the language error.
  if (!languageKnown(languageId)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char* found = findSystemText(messageId);
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The returned length counts CR LF but not the terminator: "Access is denied." is 17 characters,
  // so the length is 19 and 20 characters are needed.
  std::string text = found;
  text += "\r\n";
  const auto length = static_cast<DWORD>(text.size());
  Char* target = nullptr;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // The caller's size acts as a minimum: the allocation is the larger of size and length + 1
    // characters.
    const DWORD chars = (length + 1 > size ? length + 1 : size);
    target = static_cast<Char*>(LocalAlloc(LMEM_FIXED, chars * sizeof(Char)));
    if (!target) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<Char**>(buffer) = target;
  } else {
    // The size is counted in characters and must leave room for the terminator; a size of 19 for
    // "Access is denied." fails here.
    if (size < length + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    target = buffer;
  }
  // Copying one char at a time gives the same characters in the wide form only because every table
  // text is ASCII.
  for (DWORD i = 0; i < length; ++i) target[i] = static_cast<Char>(text[i]);
  target[length] = Char(0);
  SetLastError(ERROR_SUCCESS);
  return length;
}

}  // namespace

// The source and arguments parameters are ignored, since only the system table is served.
DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     void*) {
  return formatSystemMessage(flags, messageId, languageId, buffer, size);
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD languageId, WCHAR* buffer, DWORD size,
                     void*) {
  return formatSystemMessage(flags, messageId, languageId, buffer, size);
}

// A zero-byte request still allocates one byte, so success always yields a non-null pointer; only
// LMEM_ZEROINIT clears the memory.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory && (flags & LMEM_ZEROINIT)) std::memset(memory, 0, bytes);
  return memory;
}

// Always returns nullptr, which the Win32 convention reads as success.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace win
