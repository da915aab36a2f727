// Fault injection and call counting behind mapi/testing.h.
#pragma once

#include <string>

#include "mapi/codes.h"

namespace mapi::detail {

// Counts the call and answers the injected failure, or 0.
HRESULT enterCall(const char* call);

}  // namespace mapi::detail

// First line of every call: answers an injected failure.
#define QV_MAPI_CALL(name)                                                             \
  do {                                                                                 \
    if (::mapi::HRESULT injected_ = ::mapi::detail::enterCall(name)) return injected_; \
  } while (0)
