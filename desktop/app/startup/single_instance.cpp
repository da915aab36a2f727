#include "startup/single_instance.h"

#include "qvlog/Log.h"
#include "ui/instance.h"
#include "win/error.h"
#include "win/runtime_folder.h"
#include "win/sync.h"

namespace qvconfig {

SingleInstance::Outcome SingleInstance::checkSingleInstance(const std::string& mutexName,
                                                            const std::u16string& messageName) {
  win::HANDLE mutex = win::CreateMutexA(nullptr, win::FALSE, mutexName.c_str());
  const win::DWORD error = win::GetLastError();
  _mutex.reset(mutex);
  if (mutex == nullptr && error != win::ERROR_ACCESS_DENIED) {
    // The mutex lives in the user's runtime folder: most often there is none.
    _failure = win::FindRuntimeFolder(true).problem;
    if (_failure.empty())
      _failure = "the single-instance lock could not be made (error " + std::to_string(error) + ")";
    return Outcome::cannotTell;
  }
  if (error != win::ERROR_ALREADY_EXISTS && error != win::ERROR_ACCESS_DENIED) return Outcome::onlyInstance;
  _mutex.reset();
  if (!ui::InstanceBeacon::activateRunning(messageName)) {
    Log(qvlog::kLogInfo, "LM_1063\tAnother instance of the program runs but did not answer.");
  }
  return Outcome::anotherRuns;
}

}  // namespace qvconfig
