// Whether this process may make a mount namespace of its own (root, and a
// kernel that allows it): the fixtures that mount a file system or give a
// program a /tmp of its own need one.
#pragma once

#include <string>

namespace win::testing {

// Empty when a child can unshare its mounts and make them private; else
// `why`, the reason a test skips.
std::string mountNamespaceUnavailable(const std::string& why);

}  // namespace win::testing
