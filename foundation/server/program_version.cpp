// The release of the running program, as the directives compare it: the
// product version of the server plug-in file beside the program.
#include <cstdio>
#include <vector>

#include "kvn/directives.h"
#include "win/module.h"
#include "win/version.h"

namespace kvn {

std::string normaliseProductVersion(std::string_view productVersion) {
  std::size_t cut = productVersion.find(" (");
  if (cut == std::string_view::npos) cut = productVersion.find(')');
  const std::string_view kept = productVersion.substr(0, cut);
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == ',' && i + 1 < kept.size() && kept[i + 1] == ' ') {
      text += '.';
      ++i;
    } else {
      text += kept[i];
    }
  }
  return text;
}

std::string getProgramVersion() {
  // The program's folder (not the plug-in's): the version that matters is
  // that of the plug-in the program was installed with.
  char programPath[win::MAX_PATH] = {};
  const win::DWORD length = win::GetModuleFileNameA(nullptr, programPath, win::MAX_PATH);
  if (length == 0 || length >= win::MAX_PATH) return {};
  std::string path(programPath, length);
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  path += "QVServer.dll";

  win::DWORD handle = 0;
  const win::DWORD size = win::GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<std::uint8_t> block(size);
  if (!win::GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return {};

  void* value = nullptr;
  win::UINT valueLength = 0;
  if (!win::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &valueLength) ||
      value == nullptr) {
    return {};
  }
  const auto* translations = static_cast<const win::WORD*>(value);
  const std::size_t count = valueLength / (2 * sizeof(win::WORD));
  for (std::size_t i = 0; i < count; ++i) {
    char query[64];
    (void)std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\ProductVersion",
                        translations[2 * i], translations[2 * i + 1]);
    void* text = nullptr;
    win::UINT textLength = 0;
    if (!win::VerQueryValueA(block.data(), query, &text, &textLength) || text == nullptr) continue;
    const std::string_view version(static_cast<const char*>(text));
    if (version.size() < win::MAX_PATH) return normaliseProductVersion(version);
  }
  return {};
}

}  // namespace kvn
