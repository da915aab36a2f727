// A blocking front for the link plug-in's call table: the demo waits for
// each reply where the program's dialog would wait for a window message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qvlink/LinkCallTable.h"

namespace qvdemo {

// The demo's own result for a reply that did not come in time.
inline constexpr int kReplyTimedOut = -100;

struct LinkReply {
  int result = -1;  // the ioctl result (QVL_OK once the reply came), or kReplyTimedOut
  int status = -1;
  std::vector<std::uint8_t> bytes;
};

class DemoLink {
 public:
  // Loads "QVLink.dll" from the folder and fills its table; false with a
  // reason printed when it cannot.
  bool load(const std::string& folder);
  bool start();
  bool waitConnected(std::chrono::seconds limit);
  // Sends one request and waits for its completion.
  LinkReply request(std::uint8_t command, const std::uint8_t* data, int length, std::chrono::seconds limit);
  void done();
  void stop();
  ~DemoLink();

 private:
  static int onSignal(void* context, unsigned char connected);
  static int onReply(void* context, int status, const unsigned char* reply, int length);

  void* _module = nullptr;
  LinkCallTable _table{};
  bool _started = false;
  std::mutex _lock;
  std::condition_variable _changed;
  bool _connected = false;
  bool _replied = false;
  LinkReply _reply;
};

}  // namespace qvdemo
