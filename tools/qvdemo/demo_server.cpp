#include "demo_server.h"

#include <dlfcn.h>

#include <cstdio>

#include "win/messages.h"

namespace qvdemo {
namespace {

using LoadLocaleFunction = win::HMODULE (*)(win::HMODULE);
LoadLocaleFunction g_loadLocale = nullptr;

win::HMODULE loadLocale(win::HMODULE caller) { return g_loadLocale ? g_loadLocale(caller) : nullptr; }

int collectText(void* context, const char* text) {
  *static_cast<std::string*>(context) = text ? text : "";
  return 0;
}

}  // namespace

bool DemoServer::load(const std::string& folder) {
  std::string path = folder + "/QVServer.dll";
  _module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (_module == nullptr) {
    (void)std::fprintf(stderr, "qvdemo: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(_module, kvn::kServerCallTableExport));
  if (kvn::acquireServerCallTable(entry, &_table) != 0) {
    std::printf("  %s has no acceptable call table\n", path.c_str());
    return false;
  }
  return true;
}

int DemoServer::begin(const std::string& folder) {
  std::string localePath = folder + "/QVI18n.dll";
  _locale = dlopen(localePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (_locale != nullptr)
    g_loadLocale = reinterpret_cast<LoadLocaleFunction>(dlsym(_locale, "QVILoadLocale"));
  // The session wants a parent window; a message-only window of this thread
  // stands in for the main dialog.
  static win::HWND parent = win::CreateMessageWindow(
      [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
  int result = _table.sessionBegin(parent, &loadLocale, "Sent from my handheld");
  _open = result == kvn::kSlotOk;
  return result;
}

std::string DemoServer::text(int (*slot)(kvn::TextCallback, void*)) {
  std::string value;
  if (slot == nullptr) return "(slot not provided)";
  int result = slot(&collectText, &value);
  if (result != kvn::kSlotOk) return "(none, result " + std::to_string(result) + ")";
  return value;
}

void DemoServer::end() {
  if (_open) {
    _table.sessionEnd(nullptr);
    _open = false;
  }
}

DemoServer::~DemoServer() {
  end();
  // The plug-ins stay loaded until the process ends, as in the program:
  // their process-wide objects are handed out for the whole session.
}

}  // namespace qvdemo
