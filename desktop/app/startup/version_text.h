// The program's version text: "<label> <major>.<minor>.<build>.<revision>",
// with " (<flag word>)" for a debug build, from the program file's version.
#pragma once

#include <string>

namespace qvconfig {

// Empty when the program file's fixed version information cannot be read.
[[nodiscard]] std::u16string buildVersionText(const std::string& programPath, const std::u16string& label,
                                              const std::u16string& debugWord);

// The texts used while the locale is not loaded.
inline constexpr char16_t kBuiltInVersionLabel[] = u"Quorvel Relay Desktop Version";
inline constexpr char16_t kBuiltInDebugWord[] = u"Debug";

}  // namespace qvconfig
