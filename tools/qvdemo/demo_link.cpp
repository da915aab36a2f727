/*
 * Wraps the link plug-in's call table so the demo can wait on it. load() opens the module and asks
 * its exported function for the table. start() hands the plug-in onSignal with this object as
 * context, and each ioctl hands it onReply the same way. Both callbacks set flags under _lock and
 * wake _changed, on which waitConnected() and request() block with a time limit. The calls go
 * load, start, then requests, done and stop; the destructor stops and unloads.
 */
#include "demo_link.h"

#include <dlfcn.h>

#include <cstdio>

namespace qvdemo {

bool DemoLink::load(const std::string& folder) {
  std::string path = folder + "/QVLink.dll";
  _module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (_module == nullptr) {
    (void)std::fprintf(stderr, "qvdemo: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  auto entry = reinterpret_cast<QVLGetCallTableFunction>(dlsym(_module, QVL_GET_CALL_TABLE_NAME));
  if (entry == nullptr || entry(&_table) != QVL_OK || _table.start == nullptr || _table.ioctl == nullptr) {
    std::printf("  %s has no usable %s\n", path.c_str(), QVL_GET_CALL_TABLE_NAME);
    return false;
  }
  return true;
}

bool DemoLink::start() {
  int started = 0;
  int result = _table.start(&DemoLink::onSignal, this, &started);
  // _started gates done() and stop(), so neither reaches the table after a failed start.
  _started = result == QVL_OK;
  return _started;
}

bool DemoLink::waitConnected(std::chrono::seconds limit) {
  std::unique_lock lock(_lock);
  return _changed.wait_for(lock, limit, [this] { return _connected; });
}

LinkReply DemoLink::request(std::uint8_t command, const std::uint8_t* data, int length,
                            std::chrono::seconds limit) {
  {
    std::lock_guard lock(_lock);
    // Cleared before the ioctl, since the reply callback may run before the wait below starts; the
    // predicate then finds _replied already set.
    _replied = false;
    _reply = LinkReply{};
  }
  int result = _table.ioctl(command, data, length, &DemoLink::onReply, this);
  if (result != QVL_OK) {
    LinkReply failed;
    failed.result = result;
    return failed;
  }
  std::unique_lock lock(_lock);
  if (!_changed.wait_for(lock, limit, [this] { return _replied; })) {
    LinkReply timedOut;
    timedOut.result = kReplyTimedOut;
    return timedOut;
  }
  // Marks a reply that arrived: a failed ioctl returns its own result instead, and a timeout
  // returns kReplyTimedOut.
  _reply.result = QVL_OK;
  return _reply;
}

void DemoLink::done() {
  if (_started) (void)_table.done(1);
}

void DemoLink::stop() {
  if (_started) {
    _table.stop();
    _started = false;
  }
}

DemoLink::~DemoLink() {
  stop();
  // The module is closed only after stop(), since the table's functions live in it.
  if (_module != nullptr) dlclose(_module);
}

int DemoLink::onSignal(void* context, unsigned char connected) {
  auto* self = static_cast<DemoLink*>(context);
  std::lock_guard lock(self->_lock);
  self->_connected = connected != 0;
  self->_changed.notify_all();
  return 0;
}

int DemoLink::onReply(void* context, int status, const unsigned char* reply, int length) {
  auto* self = static_cast<DemoLink*>(context);
  std::lock_guard lock(self->_lock);
  self->_reply.status = status;
  // A null or empty reply leaves bytes empty, as request() cleared them.
  if (reply != nullptr && length > 0) self->_reply.bytes.assign(reply, reply + length);
  self->_replied = true;
  self->_changed.notify_all();
  return 0;
}

}  // namespace qvdemo
