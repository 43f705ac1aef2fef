// The fast reader against the full one: whatever it takes must write out byte for byte as the full
// reader's document does, and what it refuses must be the cases the full reader treats specially.
#include "json/tree.h"

#include <gtest/gtest.h>

#include <string>

#include "json/read.h"
#include "json/writer.h"
#include "json/yaml.h"

namespace vqctl::json {
namespace {

std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonTreeTest, WritesWhatItTakesAsTheFullReaderDoes) {
  const std::string taken[] = {
      R"({"b": {"z": true, "y": null}, "a": [1, "x", {}, []], "c": {}, "d": []})",
      R"({"items": [{"meta": {"name": "j1", "labels": {"k": "v"}}}, 2, "s", null, false]})",
      // numbers: integers, the integer zero, fractions, exponents, beyond 2^53 and int64
      R"([0, -0, -0.0, 1.5, -2.25e-3, 1e21, 1E-7, 123456789012345678901234567890, 9007199254740993])",
      R"([1e308, 5e-324, 0.1, 100, 1.0, -9223372036854775809, 18446744073709551616])",
      // escapes, HTML characters, line separators, non-ASCII, control characters
      R"(["a\"b\\c\/d\b\f\n\r\t", "\u0000\u001f\u00e9\u2028\u2029\uFFFF", "<a href='x'>&amp;</a>"])",
      "[\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\", \"\x7F\"]",
      // keys sorted by bytes, including non-ASCII keys; YAML quoting of awkward strings
      "{\"\xC3\xA9\": 1, \"Z\": 2, \"a\": 3, \"_\": 4, \"\": 5}",
      R"({"k": ["yes", "no", "on", "~", "", " x", "x:", "a: b", "1.5", "-x", "#c", "..."]})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
      "\"lone string\"",
      "42",
      nested(60),
  };
  for (const std::string& text : taken) {
    SCOPED_TRACE(text);
    JsonTree tree;
    ASSERT_TRUE(tree.Parse(text));
    auto full = ParseJsonAsDoubles(text);
    ASSERT_TRUE(full.has_value()) << full.error().Message();
    std::string fast;
    AppendJson(fast, tree.Root(), 2, 0);
    EXPECT_EQ(fast, WriteJson(*full));
    EXPECT_EQ(WriteYaml(tree.Root()), WriteYaml(*full));
  }
}

TEST(JsonTreeTest, KnowsWhenEveryTextIsPrintableAscii) {
  const struct {
    std::string text;
    bool printable;
  } cases[] = {
      {R"({"a": ["x y", "~!", {"b": "<&>"}], "n": 1.5, "t": true})", true},
      {R"(["caf\u00e9"])", false},     // an escape
      {R"(["tab\there"])", false},     // an escape of a control character
      {"[\"caf\xC3\xA9\"]", false},    // UTF-8 beyond ASCII
      {"[\"\x7F\"]", false},           // DEL
      {"{\"k\xC3\xA9y\": 1}", false},  // in a key
      {R"({"a": "plain"})", true},     // read after the others: nothing carried over
  };
  JsonTree tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(tree.Parse(c.text));
    EXPECT_EQ(tree.PrintableAsciiOnly(), c.printable);
  }
  auto string = tree.Root().Find("a");
  ASSERT_TRUE(string);
  tree.SetString(*string, "\xc3\xa9");
  EXPECT_FALSE(tree.PrintableAsciiOnly());
}

TEST(JsonTreeTest, RefusesWhatTheFullReaderTreatsSpecially) {
  const std::string refused[] = {
      R"({"a": 1, "a": 2})",  // repeated key: the last one wins
      R"({"\u0061": 1})",     // escaped key
      R"(["\ud83d\ude00"])",  // surrogate pair
      R"(["\ud800"])",        // lone surrogate
      "[\"\xFF\"]",           // not UTF-8
      "[\"\xC0\xAF\"]",       // overlong
      "\xEF\xBB\xBF{}",       // byte order mark
      "[1e400]",              // beyond a double
      "[-1e400]",             // beyond a double
      nested(65),             // deeper than the fast reader goes
      "[\"tab\there\"]",      // raw control character
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e]",
      "[-]",
      "[0x10]",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a: 1}",
      "[tru]",
      "[nul]",
      "[truex]",
      "[\"\\x\"]",
      "[\"\\u12\"]",
      "[\"unterminated]",
      "{} {}",
      "",
      "   ",
      "[",
      "{\"a\":",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    JsonTree tree;
    EXPECT_FALSE(tree.Parse(text));
  }
}

TEST(JsonTreeTest, ErasedMembersAndReplacedStringsAreWrittenAsSuch) {
  JsonTree tree;
  ASSERT_TRUE(tree.Parse(R"({"a": {"x": 1, "y": "old"}, "b": 2})"));
  auto a = tree.Root().Find("a");
  ASSERT_TRUE(a.has_value());
  tree.Erase(*a, "x");
  tree.Erase(*a, "missing");
  tree.SetString(*a->Find("y"), "new");
  tree.Erase(tree.Root(), "b");
  EXPECT_FALSE(tree.Root().Find("b").has_value());
  std::string out;
  AppendJson(out, tree.Root(), -1, 0);
  EXPECT_EQ(out, R"({"a":{"y":"new"}})");
  tree.Erase(*a, "y");
  out.clear();
  AppendJson(out, tree.Root(), 2, 0);
  EXPECT_EQ(out, "{\n  \"a\": {}\n}");
  EXPECT_EQ(WriteYaml(tree.Root()), "a: {}\n");
}

TEST(JsonTreeTest, ParsingAgainStartsAFreshTree) {
  JsonTree tree;
  ASSERT_TRUE(tree.Parse(R"({"a": "\n"})"));
  EXPECT_FALSE(tree.Parse("[1,"));
  ASSERT_TRUE(tree.Parse(R"(["\t", "x"])"));
  std::string out;
  AppendJson(out, tree.Root(), -1, 0);
  EXPECT_EQ(out, R"(["\t","x"])");
}

}  // namespace
}  // namespace vqctl::json
