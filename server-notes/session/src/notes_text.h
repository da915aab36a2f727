// Native <-> LMBCS for the session's own reads and writes.
#pragma once

#include <string>
#include <string_view>

#include "qvnotes/lmbcs_text.h"

namespace qvnotes::detail {

inline std::string toNative(const char* lmbcs, std::size_t length) {
  std::string out;
  if (lmbcs != nullptr && length > 0) TranslateToNative(lmbcs, static_cast<int>(length), &out);
  return out;
}

inline std::string toLmbcs(std::string_view native) {
  std::string out;
  if (!native.empty()) TranslateNativeToLMBCS(native.data(), static_cast<int>(native.size()), &out);
  return out;
}

}  // namespace qvnotes::detail
