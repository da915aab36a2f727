/*
 * Checks the routing table text parser and encoder: well-formed groups become RoutingGroup values,
 * malformed groups are dropped, and the encoder's bytes are compared with bytes built by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvn/transaction_data.h"

namespace kvn {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RoutingTable, OneGroupEncodesExactly) {
  const auto groups = parseRoutingTable("(0x31:\"a\",10.0.0.1:3101:0/s)");
  ASSERT_EQ(groups.size(), 1u);
  // Each member is a type byte, a length byte and a value. The id is four big-endian bytes, and
  // the name and suffix each carry a trailing nul. Then come a one-entry address list and a
  // port-and-flags list, in which 0x0C 0x1D is 3101.
  const Bytes group = {0x20, 0x04, 0x00, 0x00, 0x00, 0x31,         // id
                       0x02, 0x02, 'a',  0x00,                     // name
                       0x12, 0x02, 's',  0x00,                     // suffix
                       0x10, 0x05, 0x01, 10,   0,    0,    1,      // addresses
                       0x14, 0x05, 0x01, 0x0C, 0x1D, 0x00, 0x00};  // port 3101, flags 0
  // The table wraps the groups in 0x30 0x40, then one length byte (28 here), then the groups and a
  // closing 0x00; an empty table is 0x30 0x00 alone.
  Bytes expected = {0x30, 0x40, static_cast<std::uint8_t>(group.size())};
  expected.insert(expected.end(), group.begin(), group.end());
  expected.push_back(0x00);
  EXPECT_EQ(encodeRoutingTable(groups), expected);
  EXPECT_EQ(encodeRoutingTable({}), (Bytes{0x30, 0x00}));
}

TEST(RoutingTable, GroupRules) {
  const struct {
    const char* text;
    std::vector<std::uint32_t> ids;  // of the groups kept
  } cases[] = {
      {"(0x41:\"a\",10.0.0.1:3101:0/s)", {}},                  // id outside 0x30..0x3F
      {"(49:1.2.3.4:1:2/s)", {49}},                            // decimal 0x31
      {"(061:1.2.3.4:1:2/s)", {061}},                          // octal 0x31
      {"(0x131:1.2.3.4:1:2/s)", {0x131}},                      // only the low byte counts
      {"(0x31:\"\",1.2.3.4:1:2/s)", {}},                       // empty name
      {"(0x31:\"a\"1.2.3.4:1:2/s)", {}},                       // no comma after the name
      {"(0x31:/s)", {}},                                       // no entries
      {"(0x31:1.2.3.4:1:2/)", {}},                             // empty suffix
      {"(0x31:1.2.3.4:1:2)", {}},                              // no slash
      {"(0x31:1.2.3.256:1:2/s)", {}},                          // address part above 255
      {"(0x31:1.2.3:1:2/s)", {}},                              // three address parts
      {"(0x31:1.2.3.4:65536:2/s)", {}},                        // port above 65535
      {"(0x31:1.2.3.4:1/s)", {}},                              // no flags
      {"(0x31:1.2.3.4:1:2,/s)", {}},                           // dangling comma
      {"(0x32:1.2.3.256:1:2/s)(0x33:1.2.3.4:1:2/t)", {0x33}},  // resumes after a bad group
      {"(0x32:1.2.3.4:1:2/s) (0x33:1.2.3.4:1:2/t)", {0x32}},   // stops where no '(' follows
      {"(0x32:1.2.3.4:1:2/s", {}},                             // unclosed
      {"x(0x32:1.2.3.4:1:2/s)", {}},
      {"", {}},
  };
  // Collect the ids of the groups that survive, so a dropped group shows up as a missing id and
  // the failing text is printed.
  for (const auto& c : cases) {
    std::vector<std::uint32_t> ids;
    for (const RoutingGroup& g : parseRoutingTable(c.text)) ids.push_back(g.id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
}

TEST(RoutingTable, EntriesAndTheirLimits) {
  std::string text = "(0x3F:";
  // Seventy entries, each with port 65535 and flags 70000, to test the entry cap and the cutting
  // of flags to 16 bits.
  for (int i = 0; i < 70; ++i)
    text += (i ? "," : "") + std::string("192.168.0.") + std::to_string(i) + ":65535:70000";
  text += "/suffix.example)";
  const auto groups = parseRoutingTable(text);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].entries.size(), 64u) << "entries beyond 64 are ignored";
  EXPECT_EQ(groups[0].entries[5].address, 0xC0A80005u);
  EXPECT_EQ(groups[0].entries[5].port, 65535);
  EXPECT_EQ(groups[0].entries[5].flags, 70000 & 0xFFFF);
  EXPECT_EQ(groups[0].suffix, "suffix.example");
  // No quoted name was given, so the name stays empty.
  EXPECT_TRUE(groups[0].name.empty());
}

}  // namespace
}  // namespace kvn
