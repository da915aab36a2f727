// The registry: two hives (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) of keys
// holding typed values, with the Win32 calls the system makes on them.
//
// Each hive is one text file in the .reg export format, HKCU.reg and
// HKLM.reg, in the folder named by QV_REGISTRY_DIR (default
// $XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel). Every change is written
// at once: under an advisory lock the file is re-read when another process
// changed it, the change applied, and a new file written (mode 0600) and
// renamed over the old one. Reads use a parsed cache that is refreshed when
// the file changes. A file that does not parse makes every call on its hive
// fail with ERROR_BADDB, is never rewritten, and registryDiagnostic() (and
// stderr) names the file and line.
//
// Key and value names compare without regard to letter case and keep the
// case they were created with. Sub-keys enumerate in name order, values in
// the order they were first set. Narrow (A) calls convert names and string
// data through the ANSI code page.
#pragma once

#include <cstdint>
#include <string>

#include "win/error.h"
#include "win/types.h"

namespace win {

using LSTATUS = LONG;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights. Query, set and enumerate rights are checked; the others are
// accepted and have no effect.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx options and dispositions. Volatile keys are kept like any
// other key.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name and value name, in characters.
inline constexpr DWORD REG_MAX_KEY_NAME = 255;
inline constexpr DWORD REG_MAX_VALUE_NAME = 16383;

LSTATUS RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);

LSTATUS RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD Reserved, WCHAR* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, HKEY* phkResult,
                        DWORD* lpdwDisposition);
LSTATUS RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, HKEY* phkResult,
                        DWORD* lpdwDisposition);

// A null or empty name is the key's default value. With lpData null the
// size alone is reported; a buffer smaller than the value gives
// ERROR_MORE_DATA with the needed size in *lpcbData.
LSTATUS RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);

LSTATUS RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);

// *lpcchName: buffer size in characters on entry, name length without its
// NUL on return. Class names are always empty; the last-write time is the
// hive file's.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD* lpcchName, DWORD* lpReserved,
                      WCHAR* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                      char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, WCHAR* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey);
LSTATUS RegDeleteKeyA(HKEY hKey, const char* lpSubKey);
LSTATUS RegDeleteValueW(HKEY hKey, const WCHAR* lpValueName);
LSTATUS RegDeleteValueA(HKEY hKey, const char* lpValueName);

LSTATUS RegCloseKey(HKEY hKey);

// Counts and longest lengths: sub-key and value-name lengths in characters
// without the NUL, value data in bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey, WCHAR* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime);
LSTATUS RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime);

// Changes are on disk when the changing call returns; this only checks the
// handle.
LSTATUS RegFlushKey(HKEY hKey);

// Transactions, for changes that must be stored together or not at all.
// Values set through a key opened with RegOpenKeyTransacted wait in the
// transaction; CommitTransaction writes them to their hive in one
// replacement of its file, so a failed commit leaves the hive exactly as it
// was, and RollbackTransaction (or closing the transaction's handle with
// CloseHandle before the commit) drops them. What this registry supports:
// - the keys of one transaction lie in one hive (a key of the other hive is
//   refused with ERROR_NOT_SUPPORTED);
// - only values are set through a transacted key: deleting values, creating
//   and deleting keys through it give ERROR_NOT_SUPPORTED;
// - reads through a transacted key see the hive as stored, not the values
//   waiting in the transaction;
// - the attributes, unit of work, options, isolation, time-out and
//   description of CreateTransaction are accepted and have no effect.
// A committed or rolled-back transaction takes no further change
// (ERROR_TRANSACTION_NOT_ACTIVE); a commit whose key was deleted meanwhile
// fails with ERROR_KEY_DELETED and writes nothing.
HANDLE CreateTransaction(SECURITY_ATTRIBUTES* lpTransactionAttributes, void* UOW, DWORD CreateOptions,
                         DWORD IsolationLevel, DWORD IsolationFlags, DWORD Timeout, WCHAR* Description);
BOOL CommitTransaction(HANDLE TransactionHandle);
BOOL RollbackTransaction(HANDLE TransactionHandle);
LSTATUS RegOpenKeyTransactedW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              HKEY* phkResult, HANDLE hTransaction, void* pExtendedParameter);
LSTATUS RegOpenKeyTransactedA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              HKEY* phkResult, HANDLE hTransaction, void* pExtendedParameter);

// A seam for tests: the probe is called before each value is set (written
// to its hive, or staged in a transaction) with the value's name; a non-zero
// answer refuses that set with that code, as a hive that another program
// left unreadable would, and nothing of it is kept. Not for product code.
using RegistrySetValueProbe = LSTATUS (*)(const std::u16string& valueName);
void SetRegistrySetValueProbe(RegistrySetValueProbe probe) noexcept;  // nullptr removes it
// The same for reads: called when a value of an open key is read, after the
// key was found; a non-zero answer fails that read with that code, as a disk
// error met once the key opened would. Not for product code.
using RegistryQueryValueProbe = LSTATUS (*)(const std::u16string& valueName);
void SetRegistryQueryValueProbe(RegistryQueryValueProbe probe) noexcept;  // nullptr removes it

// The last problem met with a hive file ("<path>:<line>: <what>"), empty
// when there was none.
std::string registryDiagnostic();

// Forgets every parsed hive, so the next call reads the files as a freshly
// started process would. Open handles stay valid.
void registryDropCache();

// The folder the hives are in, as the next call finds it: QV_REGISTRY_DIR,
// else $XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel.
std::string registryFolder();

}  // namespace win
