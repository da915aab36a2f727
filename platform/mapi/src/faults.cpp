/*
 * Keeps, under one mutex, a count of calls by name and a queue of injected failures by name.
 * enterCall counts the call and then answers from the front of that name's queue; injectFault
 * appends to a queue, and clearFaults empties both the queues and the counts.
 */
#include "faults.h"

#include <map>
#include <mutex>
#include <string_view>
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
  std::map<std::string, std::vector<Fault>, std::less<>> faults;
  std::map<std::string, int, std::less<>> counts;
};

Plan& plan() {
  static Plan instance;
  return instance;
}

}  // namespace

HRESULT enterCall(const char* call) {
  Plan& p = plan();
  const std::string_view name(call);
  std::lock_guard guard(p.lock);
  // Looked up by view: a call counted before costs no copy of its name.
  auto counted = p.counts.find(name);
  if (counted == p.counts.end()) counted = p.counts.emplace(std::string(name), 0).first;
  ++counted->second;
  if (p.faults.empty()) return S_OK;
  auto found = p.faults.find(name);
  if (found == p.faults.end()) return S_OK;
  // Only the first fault of a name is looked at: its skip counts down first, then its times.
  // Example: times 2 and skip 1 give OK, the result, the result, then OK.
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
