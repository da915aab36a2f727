// The user's ID file, the password, extension-manager hooks and
// hierarchical names.
//
// An ID file (JSON, named by the notes.ini variable KeyFilename, relative
// paths taken from the data folder) holds the user's canonical name and,
// when protected, a salted PBKDF2-SHA-512 hash of the password, never the
// password. Opening a server database with a protected ID that was not yet
// unlocked in this runtime raises EM_GETPASSWORD to the hooks registered
// with EMRegister; the first hook answering ERR_BSAFE_EXTERNAL_PASSWORD
// supplies it. A wrong password gives ERR_WRONG_PASSWORD, no answer
// ERR_NO_PASSWORD: there is never a prompt.
//
// Names: canonical "CN=Jane Doe/OU=Sales/O=Acme/C=US", abbreviated
// "Jane Doe/Sales/Acme/US". Canonicalising an abbreviated name of n parts
// labels the first CN; when n >= 3 and the last part is two letters it is
// C; the last remaining part is O and the ones between are OU. Parts that
// already carry a label keep it; a name without "/" and "=" is flat and
// stays as it is.
#pragma once

#include <optional>
#include <string>

#include "notes/global.h"

namespace notes {

// Extension manager.
inline constexpr WORD EM_GETPASSWORD = 73;
inline constexpr WORD EM_BEFORE = 0;
inline constexpr WORD EM_AFTER = 1;
inline constexpr WORD EM_REG_BEFORE = 0x0001;
inline constexpr WORD EM_REG_AFTER = 0x0002;

struct EMRECORD {
  WORD EId = 0;
  WORD NotificationType = EM_BEFORE;
  STATUS Status = NOERROR;
  void* Ap = nullptr;  // the event's arguments, e.g. EMGETPASSWORDARGS
};
// Arguments of EM_GETPASSWORD.
struct EMGETPASSWORDARGS {
  WORD MaxPwdLen = 0;
  WORD* retLength = nullptr;
  char* retPassword = nullptr;
  const char* FileName = nullptr;   // the ID file
  const char* OwnerName = nullptr;  // its canonical user name
};
using EMHANDLER = STATUS (*)(EMRECORD* record);

STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER handler, WORD recursionId,
                  HEMREGISTRATION* retRegistration);
STATUS EMDeregister(HEMREGISTRATION registration);

// The canonical name of the current ID (MAXUSERNAME bytes).
STATUS SECKFMGetUserName(char* retUserName);

STATUS DNAbbreviate(DWORD flags, const char* templateName, const char* name, char* retName, WORD retSize,
                    WORD* retLength);
STATUS DNCanonicalize(DWORD flags, const char* templateName, const char* name, char* retName, WORD retSize,
                      WORD* retLength);

// The iteration counts an ID file's password hash may use: fewer is too weak,
// more would keep every password check busy for seconds or more.
inline constexpr int kIdMinimumIterations = 1000;
inline constexpr int kIdDefaultIterations = 100000;
inline constexpr int kIdMaximumIterations = 1000000;

// Writes an ID file; a null password leaves it unprotected. The name is
// LMBCS, as every name the API takes and gives (the file keeps it in UTF-8). The iteration
// count of the password hash may be lowered for tests. ERR_INVALID_ARGUMENT
// for a count outside kIdMinimumIterations..kIdMaximumIterations.
STATUS createIdFile(const std::string& path, const std::string& canonicalName, const char* password,
                    int iterations = kIdDefaultIterations);

// The password record an ID file keeps: salt and hash in hex, and the
// iteration count. Fixture dumps carry it so that a dump loads back as it was.
struct IdPasswordRecord {
  std::string salt;
  std::string hash;
  int iterations = 0;
};
// Writes an ID file with an existing password record (nullptr: unprotected).
// ERR_INVALID_ARGUMENT when the record is not one an ID file can hold.
STATUS restoreIdFile(const std::string& path, const std::string& canonicalName,
                     const IdPasswordRecord* record);
// Reads an ID file's name and password record (none when unprotected).
// false when the file is missing or not an ID file.
bool readIdFile(const std::string& path, std::string* canonicalName, std::optional<IdPasswordRecord>* record);

}  // namespace notes
