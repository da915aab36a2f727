#include "faults.h"

#include <map>
#include <mutex>
#include <vector>

#include "mapi/testing.h"

namespace mapi::detail {
namespace {

struct Fault {
  HRESULT result;
  int times;
  int skip;
};

struct Plan {
  std::mutex lock;
  std::map<std::string, std::vector<Fault>> faults;
  std::map<std::string, int> counts;
};

Plan& plan() {
  static Plan instance;
  return instance;
}

}  // namespace

HRESULT enterCall(const char* call) {
  Plan& p = plan();
  std::lock_guard guard(p.lock);
  ++p.counts[call];
  auto found = p.faults.find(call);
  if (found == p.faults.end()) return S_OK;
  for (auto it = found->second.begin(); it != found->second.end(); ++it) {
    if (it->skip > 0) {
      --it->skip;
      return S_OK;
    }
    HRESULT result = it->result;
    if (--it->times <= 0) found->second.erase(it);
    return result;
  }
  return S_OK;
}

}  // namespace mapi::detail

namespace mapi::testing {

void injectFault(const std::string& call, HRESULT result, int times, int skip) {
  auto& p = detail::plan();
  std::lock_guard guard(p.lock);
  p.faults[call].push_back({result, times, skip});
}

void clearFaults() {
  auto& p = detail::plan();
  std::lock_guard guard(p.lock);
  p.faults.clear();
  p.counts.clear();
}

int callCount(const std::string& call) {
  auto& p = detail::plan();
  std::lock_guard guard(p.lock);
  auto found = p.counts.find(call);
  return found == p.counts.end() ? 0 : found->second;
}

}  // namespace mapi::testing
