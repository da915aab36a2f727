#include "qvnotes/password_hook.h"

#include <array>
#include <cstring>
#include <string>

#include "notes/directory.h"
#include "notes/errors.h"
#include "notes/lmbcs.h"
#include "notes/memory.h"
#include "qvnotes/notes_session.h"
#include "win/secure_wipe.h"

namespace qvnotes {

namespace {

// Room for a password the logon takes, in any native code page, and its NUL.
constexpr std::size_t kHookBufferSize = kPasswordBufferSize;
constexpr notes::WORD kTranslateBufferSize = 34816;

// The password the registered hook hands out; one per process because the
// callback has no context. Wiped on deregistration.
std::array<char, kHookBufferSize> gHookPassword{};
std::array<char, kHookBufferSize> gProbePassword{};

// Lists the address books; the list itself is not needed, only that the
// directory answers, and is freed at once.
bool addressBooksAnswer() {
  notes::WORD count = 0;
  notes::WORD length = 0;
  notes::DHANDLE list = notes::NULLHANDLE;
  notes::STATUS status = notes::NAMEGetAddressBooks(nullptr, 0, &count, &length, &list);
  if (list != notes::NULLHANDLE) notes::OSMemFree(list);
  return status == notes::NOERROR;
}

}  // namespace

notes::STATUS answerPasswordRequest(notes::EMRECORD* record, const char* password) {
  if (record == nullptr || record->EId != notes::EM_GETPASSWORD || record->Ap == nullptr) {
    return notes::ERR_EM_CONTINUE;
  }
  auto* args = static_cast<notes::EMGETPASSWORDARGS*>(record->Ap);
  std::string translated(kTranslateBufferSize, '\0');
  std::size_t nativeLength = password == nullptr ? 0 : strnlen(password, kHookBufferSize);
  notes::WORD length = nativeLength == 0 ? 0
                                         : notes::OSTranslate(notes::OS_TRANSLATE_NATIVE_TO_LMBCS, password,
                                                              static_cast<notes::WORD>(nativeLength),
                                                              translated.data(), kTranslateBufferSize);
  // MaxPwdLen counts the room the caller has; keep one byte for the NUL.
  std::size_t room = args->MaxPwdLen == 0 ? 0 : args->MaxPwdLen - 1u;
  std::size_t copied = std::min<std::size_t>(length, room);
  if (args->retPassword != nullptr && args->MaxPwdLen > 0) {
    std::memcpy(args->retPassword, translated.data(), copied);
    args->retPassword[copied] = '\0';
  } else {
    copied = 0;
  }
  if (args->retLength != nullptr) *args->retLength = static_cast<notes::WORD>(copied);
  win::SecureWipe(translated.data(), translated.size());
  return notes::ERR_BSAFE_EXTERNAL_PASSWORD;
}

notes::STATUS passwordHookProc(notes::EMRECORD* record) {
  return answerPasswordRequest(record, gHookPassword.data());
}

notes::STATUS probePasswordHookProc(notes::EMRECORD* record) {
  return answerPasswordRequest(record, gProbePassword.data());
}

bool probePasswordEmpty() { return gProbePassword[0] == '\0'; }
void clearProbePassword() { win::SecureWipe(gProbePassword.data(), gProbePassword.size()); }

SecurityExt::SecurityExt() { win::SecureWipe(gHookPassword.data(), gHookPassword.size()); }

// Deregistration is explicit: the hook must outlive nothing but its operation.
SecurityExt::~SecurityExt() = default;

bool SecurityExt::registerHook(notes::STATUS (*proc)(notes::EMRECORD*)) {
  if (!addressBooksAnswer()) return false;
  notes::HEMREGISTRATION registration = 0;
  if (notes::EMRegister(notes::EM_GETPASSWORD, notes::EM_REG_BEFORE, proc, 0, &registration) !=
      notes::NOERROR) {
    return false;
  }
  _registration = registration;
  return true;
}

bool SecurityExt::registerPasswordHook(const char* password) {
  std::size_t length = password == nullptr ? 0 : strnlen(password, kHookBufferSize);
  // Refused before anything is registered.
  if (!passwordFits(std::string_view(password == nullptr ? "" : password, length))) return false;
  if (!registerHook(passwordHookProc)) return false;
  win::SecureWipe(gHookPassword.data(), gHookPassword.size());
  if (length > 0) std::memcpy(gHookPassword.data(), password, length);
  return true;
}

bool SecurityExt::registerProbeHook() {
  clearProbePassword();
  return registerHook(probePasswordHookProc);
}

bool SecurityExt::deregisterPasswordHook() {
  bool ok = true;
  if (_registration != 0) ok = notes::EMDeregister(_registration) == notes::NOERROR;
  win::SecureWipe(gHookPassword.data(), gHookPassword.size());
  _registration = 0;
  return ok;
}

}  // namespace qvnotes
