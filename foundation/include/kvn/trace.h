// A debug trace hook, compiled out: calls stay in the code as labels of
// where the work is, and cost nothing.
#pragma once

namespace kvn {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void
trace(const char* /*format*/, ...) {
}

}  // namespace kvn
