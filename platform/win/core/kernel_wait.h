// The wait loop shared by object waits and Sleep under a manual clock.
#pragma once

#include <functional>
#include <optional>

#include "win/handle.h"

namespace win::detail {

// With the kernel lock held, waits until `ready()` is true (then returns
// true) or `timeoutMs` has passed on the installed clock (false). Time-outs
// follow the clock installed at each moment: when a test swaps clocks the
// remaining time carries over to the new one. INFINITE is "no time-out".
bool waitOnKernel(KernelLock& lock, const std::function<bool()>& ready, DWORD timeoutMs);

}  // namespace win::detail
