/*
 * Checks that GUID equality compares every byte, down to the last byte of Data4, and that a GUID
 * is 16 bytes.
 */
#include <gtest/gtest.h>

#include "win/com.h"

namespace {

TEST(Guid, ComparesAllSixteenBytes) {
  constexpr win::GUID a = {0x00062002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  win::GUID b = a;
  EXPECT_TRUE(a == b);
  b.Data4[7] = 0x47;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == win::IID_IUnknown);
  static_assert(sizeof(win::GUID) == 16);
}

}  // namespace
