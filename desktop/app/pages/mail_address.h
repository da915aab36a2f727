// The check of the one mail address that the Advanced page redirects from.
#pragma once

#include <string_view>

namespace qvconfig {

// One address in the usual "local@domain" form, ASCII only: atoms or quoted
// strings before the at sign, a dotted domain after it.
[[nodiscard]] bool isValidMailAddress(std::string_view address);

}  // namespace qvconfig
