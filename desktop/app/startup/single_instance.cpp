#include "startup/single_instance.h"

#include "qvlog/Log.h"
#include "ui/instance.h"
#include "win/error.h"
#include "win/sync.h"

namespace qvconfig {

bool SingleInstance::checkSingleInstance(const std::string& mutexName, const std::u16string& messageName) {
  win::HANDLE mutex = win::CreateMutexA(nullptr, win::FALSE, mutexName.c_str());
  const win::DWORD error = win::GetLastError();
  _mutex.reset(mutex);
  if (error != win::ERROR_ALREADY_EXISTS && error != win::ERROR_ACCESS_DENIED) return false;
  _mutex.reset();
  if (!ui::InstanceBeacon::activateRunning(messageName)) {
    Log(qvlog::kLogInfo, "LM_1063\tAnother instance of the program runs but did not answer.");
  }
  return true;
}

}  // namespace qvconfig
