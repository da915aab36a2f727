// Answers the Notes runtime's password requests (extension-manager event
// EM_GETPASSWORD) with a password the session holds, so the user's ID is
// opened without Notes' own prompt. The hooks are registered only for the
// length of one operation.
#pragma once

#include <cstddef>

#include "notes/global.h"
#include "notes/security.h"

namespace qvnotes {

class SecurityExt {
 public:
  SecurityExt();
  virtual ~SecurityExt();
  SecurityExt(const SecurityExt&) = delete;
  SecurityExt& operator=(const SecurityExt&) = delete;

  // Registers the hook with `password` (native). False when the address
  // books cannot be listed, the registration fails, or the password has 64
  // characters or more (then nothing stays registered and nothing is kept).
  bool registerPasswordHook(const char* password);
  // Registers the profiles probe's hook, which answers with the empty
  // password. False when the address books cannot be listed or the
  // registration fails.
  bool registerProbeHook();
  // Deregisters (when registered) and wipes the password. True when nothing
  // was registered or the deregistration worked.
  bool deregisterPasswordHook();
  [[nodiscard]] bool isRegistered() const { return _registration != 0; }

 private:
  // The one registration of a hook callback, after checking that the
  // directory answers.
  bool registerHook(notes::STATUS (*proc)(notes::EMRECORD*));

  notes::HEMREGISTRATION _registration = 0;
};

// The hook callbacks: the session's password, and the always-empty one of
// the profiles probe. 725 (let Notes go on) for every other event.
notes::STATUS passwordHookProc(notes::EMRECORD* record);
notes::STATUS probePasswordHookProc(notes::EMRECORD* record);

// Copies a native password into the request's buffer as LMBCS, cut to what
// the buffer holds and always terminated; the length reported is the one
// copied. 5985 (supplied), or 725 for another event.
notes::STATUS answerPasswordRequest(notes::EMRECORD* record, const char* password);

// True while the profiles probe's buffer is empty (it must always be).
[[nodiscard]] bool probePasswordEmpty();
void clearProbePassword();

}  // namespace qvnotes
