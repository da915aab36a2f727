// Finding the running instance of the program and bringing its window to the
// front. On the original platform a second instance sends a registered
// message to every top-level window and the one that answers with the
// message's id is the first instance. Windows belong to one process here, so
// the request travels over a local socket named after the message and the
// user; the first instance then sends the registered message to its window on
// the window's own thread and, when the answer is the id, brings the window to
// the front (restoring it when minimised) through the window service.
#pragma once

#include <string>
#include <thread>

#include "win/messages.h"

namespace ui {

class InstanceBeacon {
 public:
  // Create on the thread that owns the windows it will answer for.
  InstanceBeacon();
  InstanceBeacon(const InstanceBeacon&) = delete;
  InstanceBeacon& operator=(const InstanceBeacon&) = delete;
  ~InstanceBeacon();

  // First instance: answers requests for `messageName` for `window`. false
  // when another process already listens under that name or the socket fails.
  bool listen(const std::u16string& messageName, win::HWND window);
  void stop();

  // Second instance: true when a running instance's window answered with the
  // message id and was brought to the front. Waits at most timeoutMs for the answer.
  static bool activateRunning(const std::u16string& messageName, win::DWORD timeoutMs = 1000);

 private:
  void serve();
  win::LRESULT activateOnOwnThread();

  win::HWND _hwnd = nullptr;
  win::HWND _window = nullptr;
  std::u16string _name;
  int _listenFd = -1;
  int _stopPipe[2] = {-1, -1};
  std::thread _listener;
};

}  // namespace ui
