/*
 * Exercises parseStrictJson through gtest. Duplicate keys must be refused with the JSON pointer of
 * the innermost object that holds them. Equal keys in separate objects must pass and dump back
 * unchanged. Malformed text must report a line, a column and a reason with the library's exception
 * prefix removed. Each table row is checked on its own, and the input text is streamed into every
 * failure message so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvn/strict_json.h"

namespace {

using kvn::JsonError;
using kvn::parseStrictJson;

// The expected strings are JsonError::text(), which for a duplicate key returns the reason alone,
// with no line or column.
TEST(StrictJson, AKeyGivenTwiceInOneObjectIsRefusedWithTheObjectsPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x": 1, "x": 2})", "duplicate key \"x\" at the top level"},
      {R"({"users": [{"name": "a", "name": "b"}]})", "duplicate key \"name\" at /users/0"},
      // The element count goes on past lists, objects and plain values alike.
      {R"({"users": [[1, 2], {"a": 1}, 3, {"x": 1, "y": {}, "x": 2}]})", "duplicate key \"x\" at /users/3"},
      {R"({"a/b": {"c~d": {"k": 1, "k": 1}}})", "duplicate key \"k\" at /a~1b/c~0d"},
      {R"([{"q\"uote": 1, "q\"uote": 2}])", "duplicate key \"q\\\"uote\" at /0"},
      // The first one found is named.
      {R"({"a": {"z": 1, "z": 2}, "a": 3})", "duplicate key \"z\" at /a"},
  };
  for (const auto& [text, reason] : cases) {
    JsonError error;
    EXPECT_FALSE(parseStrictJson(text, error)) << text;
    EXPECT_TRUE(error.duplicateKey) << text;
    EXPECT_EQ(error.text(), reason) << text;
  }
}

TEST(StrictJson, EqualKeysInDifferentObjectsAreNoDuplicates) {
  JsonError error;
  const auto parsed =
      parseStrictJson(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}], "c": {"a": [{"a": 4}]}})", error);
  ASSERT_TRUE(parsed) << error.text();
  EXPECT_EQ(parsed->dump(), R"({"a":{"a":1},"b":[{"a":2},{"a":3}],"c":{"a":[{"a":4}]}})");
  EXPECT_TRUE(error.reason.empty());
}

TEST(StrictJson, TextThatIsNotJsonIsPlacedByLineAndColumn) {
  struct Case {
    const char* text;
    std::size_t line;
    std::size_t column;
    const char* reason;
  };
  const Case cases[] = {
      {"{\n  \"servers\": [\"CN=Mail1/O=Acme\"\n  \"databases\": []\n}\n", 3, 13,
       "unexpected string literal; expected ']'"},
      {R"({"databases": [)", 1, 16, "unexpected end of input; expected '[', '{', or a literal"},
      {"{\n  \"pin\": 1,\n}", 3, 1, "unexpected '}'; expected string literal"},
      {"{\n", 2, 1, "unexpected end of input; expected string literal"},
      {"", 1, 1, "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    JsonError error;
    EXPECT_FALSE(parseStrictJson(c.text, error)) << c.text;
    EXPECT_FALSE(error.duplicateKey);
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
    EXPECT_EQ(error.reason, c.reason) << c.text;
    EXPECT_EQ(error.reason.find("json.exception"), std::string::npos);
  }
  // A number too large for a double throws an exception that is not a parse error, so no line is
  // set and text() uses its line-0 form.
  JsonError error;
  EXPECT_FALSE(parseStrictJson("{\"a\": 1e999}", error));
  EXPECT_EQ(error.text(), "not valid JSON: number overflow parsing '1e999'");
}

}  // namespace
