// Texts of the stand-in's statuses.
#include <cstdio>

#include "notes/runtime.h"
#include "state.h"

namespace notes {

namespace {

// Maps each status listed here to its fixed English text. Any other code gives null, which
// OSLoadString turns into a numbered text, so a new status needs its own case here to get a
// readable message.
const char* textOf(STATUS code) {
  switch (code) {
    case NOERROR:
      return "No error";
    case ERR_NOT_INITIALIZED:
      return "The Notes runtime has not been initialized";
    case ERR_THREAD_NOT_INITIALIZED:
      return "This thread has not been initialized for Notes";
    case ERR_ALREADY_INITIALIZED:
      return "The Notes runtime is already initialized";
    case ERR_MEMORY:
      return "Insufficient memory";
    case ERR_INVALID_ARGUMENT:
      return "Invalid argument";
    case ERR_INJECTED_FAULT:
      return "Simulated failure";
    case ERR_NOT_IMPLEMENTED:
      return "This function is not available in this release";
    case ERR_INVALID_HANDLE:
      return "Invalid handle";
    case ERR_BUFFER_TOO_SMALL:
      return "The buffer is too small";
    case ERR_NOTE_DELETED:
      return "Document has been deleted";
    case ERR_ITEM_NOT_FOUND:
      return "Note item not found";
    case ERR_NOTE_NOT_FOUND:
      return "Invalid or nonexistent document";
    case ERR_NOTE_NOT_IN_FOLDER:
      return "Document is not in the folder";
    case ERR_CONFLICT:
      return "Someone else modified this document at the same time";
    case ERR_NO_MODIFIED_NOTES:
      return "No documents have been modified since the specified time";
    case ERR_ITEM_DATATYPE:
      return "Item is not of the expected data type";
    case ERR_NOTE_NOT_SAVED:
      return "Document has not been saved";
    case ERR_NAME_NOT_FOUND:
      return "Name not found in the directory";
    case ERR_NOT_FOUND:
      return "Entry not found in index";
    case ERR_FORMULA_COMPILATION:
      return "Formula error";
    case ERR_FORMULA_SYNTAX:
      return "Formula syntax error";
    case ERR_FORMULA_UNKNOWN:
      return "Unknown @function or operator in formula";
    case ERR_FORMULA_STRING:
      return "Unterminated string or unknown escape in formula";
    case ERR_FORMULA_TYPE:
      return "Incorrect data type for operator or @function";
    // Not a failure but a signal to carry on with the default handling. It still gets a text, so
    // looking it up never falls to the unknown branch.
    case ERR_EM_CONTINUE:
      return "Extension manager: continue with the default processing";
    case ERR_SERVER_NOT_RESPONDING:
      return "Server not responding";
    case ERR_INVALID_PATH:
      return "Invalid database path";
    case ERR_NOACCESS:
      return "You are not authorized to access that database";
    case ERR_DB_NOT_FOUND:
      return "File does not exist";
    case ERR_DB_EXISTS:
      return "File already exists";
    case ERR_DB_CORRUPT:
      return "Database is damaged or not a database";
    case ERR_DB_IO:
      return "Database file could not be read or written";
    case ERR_DB_READ_ONLY:
      return "Cannot write or create file (file or disk is read-only)";
    case ERR_TRANSACTION_ACTIVE:
      return "The database is already in a transaction";
    case ERR_NO_TRANSACTION:
      return "No transaction was begun on this database handle";
    case ERR_BSAFE_EXTERNAL_PASSWORD:
      return "Password supplied by an extension";
    case ERR_WRONG_PASSWORD:
      return "Wrong password";
    case ERR_NO_PASSWORD:
      return "A password is required to use the ID file";
    case ERR_NO_ID_FILE:
      return "The ID file could not be found";
    case ERR_ID_FILE_CORRUPT:
      return "The ID file is damaged";
    case ERR_INI_WRITE:
      return "notes.ini could not be written";
    // Null rather than a text, so the caller can tell an unlisted code apart from one whose text
    // merely looks generic.
    default:
      return nullptr;
  }
}

}  // namespace

// The module argument is ignored. The text for `status` is written into `buffer` through
// detail::copyOut, which is limited to `bufferLength`, and the returned count is whatever copyOut
// reports in `n`.
WORD OSLoadString(void* /*module*/, STATUS status, char* buffer, WORD bufferLength) {
  // Both the lookup and the unknown-code text use ERR(status), so the number printed is that value
  // and not the raw status.
  STATUS code = ERR(status);
  const char* text = textOf(code);
  char unknown[64];
  // %04X pads to at least four hex digits, so code 0x2A reads "Unknown error 0x002A". The longest
  // possible result is far under 64 bytes, and snprintf would cut it short anyway.
  if (text == nullptr) {
    (void)std::snprintf(unknown, sizeof unknown, "Unknown error 0x%04X", static_cast<unsigned>(code));
    // `unknown` is a local buffer, so `text` is only valid until this function returns, which is
    // after copyOut has used it.
    text = unknown;
  }
  // `n` starts at 0, so the result stays 0 if copyOut never sets it.
  WORD n = 0;
  detail::copyOut(text, buffer, bufferLength, &n);
  return n;
}

}  // namespace notes
