// Serves the handheld socket: the connection manager's presence connections
// and RAPI sessions, until the stop descriptor becomes readable.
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

  // Runs until `stopFd` is readable; false when the state could not be saved.
  bool run(int stopFd);

 private:
  struct Client;
  void save();

  Device& _device;
  rapi::Socket _listener;
  std::string _statePath;
  bool _saveFailed = false;
};

}  // namespace qvhandheld
