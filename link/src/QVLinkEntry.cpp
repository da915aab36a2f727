// The plug-in's entry points: QVLGetCallTable and its five table entries,
// and the unload hook.
#include <atomic>
#include <new>

#include "LinkLog.h"
#include "LinkServer.h"
#include "qvlink/LinkCallTable.h"

namespace qvlink {
namespace {

// The only link object. The table entries are called from the program's
// main thread; callbacks may call ioctl from the worker.
std::atomic<LINK_SERVER*> g_linkServer{nullptr};

// How long library unload waits for a link the program did not stop.
constexpr win::DWORD kUnloadStopLimitMs = 2000;

// Set when this library's static objects are destroyed. When the library is
// unloaded, that happens after the unload hook; when the process exits, it
// happens before (every static object of the process goes before any unload
// hook runs), and the hook then finds the session, handles and locks the
// link would use already gone.
std::atomic<bool> g_staticsDestroyed{false};
struct StaticsWatch {
  StaticsWatch() = default;
  StaticsWatch(const StaticsWatch&) = delete;
  StaticsWatch& operator=(const StaticsWatch&) = delete;
  ~StaticsWatch() { g_staticsDestroyed.store(true); }
} g_staticsWatch;

int linkStart(LinkSignalCallback callback, void* context, int* started) {
  if (!started) return QVL_INVALID_ARGUMENT;
  if (g_linkServer.load()) return QVL_WRONG_STATE;
  auto* link = new (std::nothrow) LINK_SERVER();
  if (!link) return QVL_SETUP_FAILED;
  LINK_SERVER* expected = nullptr;
  if (!g_linkServer.compare_exchange_strong(expected, link)) {
    delete link;
    return QVL_WRONG_STATE;
  }
  int result = link->start(callback, context);
  if (result == QVL_OK) {
    *started = 1;
    return QVL_OK;
  }
  g_linkServer.store(nullptr);
  delete link;
  return result;
}

void linkStop() {
  LINK_SERVER* link = g_linkServer.exchange(nullptr);
  if (!link) return;
  link->stop();
  delete link;
}

int linkCancel() {
  LINK_SERVER* link = g_linkServer.load();
  return link ? link->cancel() : QVL_WRONG_STATE;
}

int linkIoctl(unsigned char command, const unsigned char* data, int length, IoctlCallback callback,
              void* context) {
  LINK_SERVER* link = g_linkServer.load();
  return link ? link->ioctl(command, data, length, callback, context) : QVL_WRONG_STATE;
}

int linkDone(unsigned char) { return linkCancel(); }

// The program stops the link itself before unloading. A link left running is
// stopped here only when its worker ends promptly; waiting without limit at
// unload could hang the process's exit. A process that exits with the link
// running leaves it to the system: the handheld sees the connection close.
__attribute__((destructor)) void onUnload() {
  if (g_staticsDestroyed.load()) return;
  LINK_SERVER* link = g_linkServer.exchange(nullptr);
  if (!link) return;
  if (link->stopWithin(kUnloadStopLimitMs)) delete link;
}

}  // namespace
}  // namespace qvlink

extern "C" __attribute__((visibility("default"))) int QVLGetCallTable(LinkCallTable* table) {
  if (!table) return QVL_INVALID_ARGUMENT;
  table->start = qvlink::linkStart;
  table->stop = qvlink::linkStop;
  table->cancel = qvlink::linkCancel;
  table->ioctl = qvlink::linkIoctl;
  table->done = qvlink::linkDone;
  return QVL_OK;
}
