/*
 * Decides whether this is the only running instance by creating a named mutex. When it is the
 * first, the handle stays in _mutex for the object's life. Otherwise it drops the handle and asks
 * the running instance to come to the front.
 */
#include "startup/single_instance.h"

#include <string>

#include "qvlog/Log.h"
#include "ui/instance.h"
#include "win/error.h"
#include "win/format_message.h"
#include "win/runtime_folder.h"
#include "win/sync.h"

namespace qvconfig {
namespace {

// The system's text for a Windows error, as one sentence.
std::string systemText(win::DWORD error) {
  char text[512] = {};
  const win::DWORD length =
      win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                          error, 0, text, sizeof text, nullptr);
  std::string sentence(text, length);
  while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) sentence.pop_back();
  // FormatMessageA returns 0 when it has no text, so the sentence falls back to the error number.
  return sentence.empty() ? "error " + std::to_string(error) + "." : sentence;
}

}  // namespace

SingleInstance::Outcome SingleInstance::checkSingleInstance(const std::string& mutexName,
                                                            const std::u16string& messageName) {
  win::HANDLE mutex = win::CreateMutexA(nullptr, win::FALSE, mutexName.c_str());
  // The error is read before any other call can overwrite it. ERROR_ALREADY_EXISTS comes with a
  // valid handle and ERROR_ACCESS_DENIED with none, but both mean the mutex already exists.
  const win::DWORD error = win::GetLastError();
  _mutex.reset(mutex);
  if (mutex == nullptr && error != win::ERROR_ACCESS_DENIED) {
    // The mutex lives in the user's runtime folder: most often there is none.
    const win::RuntimeFolder folder = win::FindRuntimeFolder(true);
    _failure = folder.problem;
    if (_failure.empty())
      _failure = "the single-instance lock cannot be made in " + folder.path + ": " + systemText(error) +
                 " To fix it, set XDG_RUNTIME_DIR to a folder of your own (mode 0700)";
    return Outcome::cannotTell;
  }
  if (error != win::ERROR_ALREADY_EXISTS && error != win::ERROR_ACCESS_DENIED) return Outcome::onlyInstance;
  _mutex.reset();
  // A running instance that does not answer is only logged, and this one still ends.
  if (!ui::InstanceBeacon::activateRunning(messageName)) {
    Log(qvlog::kLogInfo, "LM_1063\tAnother instance of the program runs but did not answer.");
  }
  return Outcome::anotherRuns;
}

}  // namespace qvconfig
