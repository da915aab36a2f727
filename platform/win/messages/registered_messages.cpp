// RegisterWindowMessageW: one id per name for the life of the process.
#include <map>
#include <mutex>
#include <string>

#include "win/messages.h"

namespace win {
namespace {

// Names match without regard to ASCII case, as the system's callers expect
// when two modules spell the same message differently.
std::u16string foldAscii(const WCHAR* name) {
  std::u16string folded;
  for (const WCHAR* p = name; *p != 0; ++p) {
    WCHAR c = *p;
    folded.push_back(c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c);
  }
  return folded;
}

struct Registry {
  std::mutex lock;
  std::map<std::u16string, UINT> ids;
  UINT next = kFirstRegisteredMessage;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives threads still running at exit
  return *r;
}

}  // namespace

UINT RegisterWindowMessageW(const WCHAR* name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folded = foldAscii(name);
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (auto it = r.ids.find(folded); it != r.ids.end()) return it->second;
  if (r.next > kLastRegisteredMessage) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT id = r.next++;
  r.ids.emplace(std::move(folded), id);
  return id;
}

}  // namespace win
