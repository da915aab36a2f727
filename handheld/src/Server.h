// Serves the handheld socket: the connection manager's presence connections
// and RAPI sessions. Bytes on the control descriptor steer it: kUnplug drops
// the presence connections (the desktop sees a disconnection, then finds the
// handheld again), anything else or its end stops the server.
#pragma once

#include <string>

#include "Device.h"
#include "rapi/socket.h"

namespace qvhandheld {

class Server {
 public:
  // `statePath` is rewritten after every request.
  Server(Device& device, rapi::Socket listener, std::string statePath)
      : _device(device), _listener(std::move(listener)), _statePath(std::move(statePath)) {}

  static constexpr char kUnplug = 'u';

  // Runs until told to stop; false when the state could not be saved.
  bool run(int controlFd);

 private:
  struct Client;
  void save();

  Device& _device;
  rapi::Socket _listener;
  std::string _statePath;
  bool _saveFailed = false;
};

}  // namespace qvhandheld
