// The server plug-in as the demo drives it: loaded from the program folder
// as "QVServer.dll" and reached only through its call table.
#pragma once

#include <string>

#include "kvn/server_call_table.h"

namespace qvdemo {

class DemoServer {
 public:
  // Loads the plug-in and accepts its table; false with a reason printed.
  bool load(const std::string& folder);
  // Opens the mail-server session; the plug-in's result code.
  int begin(const std::string& folder);
  void end();
  [[nodiscard]] const kvn::ServerCallTable& table() const { return _table; }
  // A text slot's answer, or "(none)" with the result when it fails.
  std::string text(int (*slot)(kvn::TextCallback, void*));
  ~DemoServer();

 private:
  void* _module = nullptr;
  void* _locale = nullptr;
  kvn::ServerCallTable _table{};
  bool _open = false;
};

}  // namespace qvdemo
