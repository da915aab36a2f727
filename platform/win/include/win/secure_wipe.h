// Overwriting memory that held a key or a password before it is reused or
// freed, in a way the compiler cannot drop as a dead store.
#pragma once

#include <cstddef>

namespace win {

void SecureWipe(void* data, std::size_t n) noexcept;

// A seam for tests: the observer sees each region just before it is wiped,
// so a test can tell that the bytes of a secret it planted were wiped. Not
// for product code; nullptr removes it.
using WipeObserver = void (*)(const void* data, std::size_t n);
void SetWipeObserver(WipeObserver observer) noexcept;

}  // namespace win
