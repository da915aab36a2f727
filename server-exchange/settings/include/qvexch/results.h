// The Exchange plug-in's own result codes (0 success).
#pragma once

namespace qvexch {

inline constexpr int kOk = 0;
// A missing argument, or no session.
inline constexpr int kMissingArgument = 1;
// Not initialised, no session, or a failure latched by the facade.
inline constexpr int kNotAvailable = 2;
// A MAPI failure or no memory.
inline constexpr int kMapiFailure = 3;
// A value that a setting's check refuses.
inline constexpr int kRefused = 5;
// The configuration message names no service: the user is not activated.
inline constexpr int kNotActivated = 100;
// The store's root folder cannot be opened.
inline constexpr int kNoRootFolder = 200;

}  // namespace qvexch
