// JSON text layout, escaping and number forms, and the lenient, depth-limited reading of JSON.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "json/read.h"

namespace vqctl::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Checks the JSON writer and the two parsers by comparing exact text. Values reach WriteJson
// either built by hand or read first by ParseJsonAsDoubles or ParseOrderedJsonAsDoubles, whose
// result is tested before it is dereferenced. An indent of -1 asks for compact text, and a call
// without an indent is expected to use two blanks a level. The later tests turn to the parsers
// alone: bad bytes, malformed text and the nesting limit. The tests share no state, so they can
// run in any order.
TEST(JsonWriterTest, LayoutSortsKeysAndKeepsEmptyContainersOnOneLine) {
  // The json type holds object members sorted by key, so b, a, c, d comes out as a, b, c, d, and y
  // before z inside b.
  json value = {{"b", {{"z", true}, {"y", nullptr}}},
                {"a", json::array({1, "x", json::object(), json::array()})},
                {"c", json::object()},
                {"d", json::array()}};
  EXPECT_EQ(WriteJson(value),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"y\": null,\n"
            "    \"z\": true\n"
            "  },\n"
            "  \"c\": {},\n"
            "  \"d\": []\n"
            "}");
  EXPECT_EQ(WriteJson(value["b"], -1), "{\"y\":null,\"z\":true}");
  EXPECT_EQ(WriteJson(json::object()), "{}");
  EXPECT_EQ(WriteJson(json(nullptr)), "null");
}

TEST(JsonWriterTest, OrderedValuesKeepTheirOrder) {
  // ordered_json keeps insertion order at both levels, so zeta stays before alpha and m before b.
  // The double 1.0 is written as 1, without a fraction.
  ordered_json value = {{"zeta", 1.0}, {"alpha", {{"m", 2}, {"b", 3}}}};
  EXPECT_EQ(WriteJson(value, 1), "{\n \"zeta\": 1,\n \"alpha\": {\n  \"m\": 2,\n  \"b\": 3\n }\n}");
}

TEST(JsonWriterTest, EscapesHtmlCharactersSeparatorsControlsAndBadBytes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Each undecodable byte gets its own replacement: the cut sequence e2 82 gives two, the encoded
  // surrogate three. The explicit length 5 keeps the text with a zero byte from ending at that
  // byte.
  const Case cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"tab\tnl\ncr\rbs\\ bell\a esc\x1b del\x7f", R"("tab\tnl\ncr\rbs\\ bell\u0007 esc\u001b del)"
                                                   "\x7f\""},
      {"\b\f", R"("\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"bad\xff\xc3(end\xe2\x82", R"("bad\ufffd\ufffd(end\ufffd\ufffd")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteJson(json(c.input)), c.expected) << c.input;
    // The same input serves as an object key, because keys must be escaped exactly as values are.
    EXPECT_EQ(WriteJson(json{{c.input, 1}}, -1), "{" + c.expected + ":1}") << c.input;
  }
}

TEST(JsonWriterTest, NumbersInShortestRoundTripForm) {
  struct Case {
    double value;
    std::string expected;
  };
  // Exponent form starts at 1e21 upwards and below 1e-6 downwards; between them zeros fill the
  // places beyond the shortest digits, so 12345678901234567890 ends in 000. 9007199254740993 is
  // 2^53 + 1, which no double holds, so it prints as the even neighbour ending in 2.
  const Case cases[] = {
      {3.0, "3"},
      {-3.0, "-3"},
      {0.0, "0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {1e20, "100000000000000000000"},
      {12345678901234567890.0, "12345678901234567000"},
      {-1.2345678901234567e20, "-123456789012345670000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {0.00012345, "0.00012345"},
      {123.456, "123.456"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789.125, "123456789.125"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatJsonNumber(c.value), c.expected) << c.expected;
    EXPECT_EQ(WriteJson(json(c.value)), c.expected);
    if (c.expected != "0") {
      // The comparison is exact on purpose: the shortest form may drop digits, but it must still
      // name the same double.
      EXPECT_EQ(std::strtod(c.expected.c_str(), nullptr), c.value)
          << c.expected << " does not read back";
    }
  }
  auto parsed = ParseJsonAsDoubles("[12345678901234567890, 42, -7, 0]");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(WriteJson(*parsed, -1), "[12345678901234567000,42,-7,0]");
  EXPECT_EQ(WriteJson(json(int64_t{-42})), "-42");
  // Integers stored as integers keep all their digits; passed through a double, this one would be
  // rounded to 2^64.
  EXPECT_EQ(WriteJson(json(uint64_t{18446744073709551615u})), "18446744073709551615");
}

TEST(JsonWriterTest, ParseTurnsEveryNumberIntoADouble) {
  auto parsed = ParseJsonAsDoubles(
      R"({"i": 7, "n": -12, "u": 18446744073709551615, "big": 123456789012345678901234567890,
          "f": 0.5, "list": [1, {"deep": 2}], "s": "3"})");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  // The pointers reach into nested lists and objects too, so a number left as an integer at any of
  // these depths fails.
  for (const char* pointer : {"/i", "/n", "/u", "/big", "/f", "/list/0", "/list/1/deep"}) {
    EXPECT_TRUE(parsed->at(json::json_pointer(pointer)).is_number_float()) << pointer;
  }
  EXPECT_EQ((*parsed)["n"].get<double>(), -12.0);
  // The literal rounds to 2^64 just as the parsed number does, which is why plain equality holds.
  EXPECT_EQ((*parsed)["u"].get<double>(), 18446744073709551615.0);
  EXPECT_TRUE((*parsed)["s"].is_string());
  EXPECT_EQ(WriteJson((*parsed)["list"], -1), "[1,{\"deep\":2}]");

  auto ordered = ParseOrderedJsonAsDoubles(R"({"z": 10, "a": [1e2, 25e-1]})");
  ASSERT_TRUE(ordered) << ordered.error().Message();
  EXPECT_EQ(WriteJson(*ordered, -1), R"({"z":10,"a":[100,2.5]})");
}

TEST(JsonWriterTest, ParseReadsBadBytesAsReplacementCharacters) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and b is one.
  auto parsed = ParseJsonAsDoubles(
      "{\"k\": \"a\xff"
      "b\"}");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ((*parsed)["k"].get<std::string>(),
            "a\xef\xbf\xbd"
            "b");
}

TEST(JsonWriterTest, ParseFailuresAreErrorValues) {
  // Besides broken syntax this covers empty input and "1 2", a complete value with more text after
  // it.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "1 2", "nul", "{\"a\" 1}", "\"\\x\""}) {
    auto parsed = ParseJsonAsDoubles(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_FALSE(parsed.error().Message().empty());
  }
}

TEST(JsonWriterTest, NestingIsLimited) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) +
           std::string(static_cast<size_t>(depth), close);
  };
  // The limit is inclusive: kMaxJsonDepth levels are read, one more is refused.
  EXPECT_TRUE(ParseJsonAsDoubles(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_FALSE(ParseJsonAsDoubles(nested(kMaxJsonDepth + 1, '[', ']')));
  std::string objects;
  // Counting from 0 up to and including kMaxJsonDepth opens kMaxJsonDepth + 1 objects, matching
  // the closing braces added below.
  for (int i = 0; i <= kMaxJsonDepth; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  auto tooDeep = ParseOrderedJsonAsDoubles(objects);
  ASSERT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().Message().find("deeper than 1000"), std::string::npos);
  // Far beyond any stack: refused, not crashed.
  EXPECT_FALSE(ParseJsonAsDoubles(nested(500000, '[', ']')));
}

TEST(JsonWriterTest, DeepDocumentsKeepTheirIndentation) {
  // Deep enough that a line's indentation runs to hundreds of blanks.
  constexpr int kDepth = 300;
  std::string compact = "1";
  std::string expected = "1";
  // Builds both texts from the innermost value outwards, so each step wraps what is there already.
  // Even depths become objects and odd ones arrays. At depth 299 the members are indented by 600
  // blanks and the closing bracket by 598.
  for (int depth = kDepth - 1; depth >= 0; --depth) {
    const std::string inner(static_cast<size_t>(2 * (depth + 1)), ' ');
    const std::string outer(static_cast<size_t>(2 * depth), ' ');
    if (depth % 2 == 0) {
      compact = "{\"a\":" + compact + ",\"b\":2}";
      expected = "{\n" + inner + "\"a\": " + expected + ",\n" + inner + "\"b\": 2\n" + outer + "}";
    } else {
      compact = "[" + compact + ",3]";
      expected = "[\n" + inner + expected + ",\n" + inner + "3\n" + outer + "]";
    }
  }
  auto parsed = ParseJsonAsDoubles(compact);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(WriteJson(*parsed, 2), expected);
  EXPECT_EQ(WriteJson(*parsed, -1), compact);
}

}  // namespace
}  // namespace vqctl::json
