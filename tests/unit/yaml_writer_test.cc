// YAML layout and quoting, checked against the exact text and by reading the output back with
// yaml-cpp (a quoted scalar carries the tag "!", a plain one "?").
#include "json/yaml.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace vqctl::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Strings that a YAML 1.1 or 1.2 reader would take for another type, or that are no plain scalar.
const std::vector<std::string> kMustQuote = {"",
                                             "true",
                                             "False",
                                             "TRUE",
                                             "yes",
                                             "No",
                                             "ON",
                                             "off",
                                             "y",
                                             "N",
                                             "null",
                                             "Null",
                                             "~",
                                             "123",
                                             "0123",
                                             "-5",
                                             "+5",
                                             "1e3",
                                             "1E-3",
                                             ".5",
                                             "0x1F",
                                             "0o17",
                                             "0b101",
                                             "1_000",
                                             "1:30",
                                             "12:30:45",
                                             ".inf",
                                             "-.Inf",
                                             "+.INF",
                                             ".NaN",
                                             "2024-01-02",
                                             "2001-12-14t21:59:43.10-05:00",
                                             " lead",
                                             "trail ",
                                             "\tlead",
                                             "- item",
                                             "-",
                                             "?x",
                                             ":x",
                                             ",x",
                                             "[x",
                                             "]x",
                                             "{x",
                                             "}x",
                                             "#x",
                                             "&x",
                                             "*x",
                                             "!x",
                                             "|x",
                                             ">x",
                                             "'x",
                                             "\"x",
                                             "%x",
                                             "@x",
                                             "`x",
                                             "a: b",
                                             "a #b",
                                             "a:",
                                             "multi\nline",
                                             "trailing\n",
                                             "cr\rx",
                                             std::string("nul\0x", 5),
                                             "bell\a",
                                             "esc\x1b",
                                             "del\x7f",
                                             "nel\xc2\x85",
                                             "ls\xe2\x80\xa8",
                                             "ps\xe2\x80\xa9",
                                             "\xef\xbb\xbf"
                                             "bom",
                                             "<<",
                                             "=",
                                             "...",
                                             "...x",
                                             "---",
                                             "\"q\\",
                                             "\x01\x02\x1f"};

// Strings every reader takes as the same string when written plain.
const std::vector<std::string> kPlain = {"hello",
                                         "hello world",
                                         "a,b",
                                         "a[0]",
                                         "x{y}",
                                         "key=value",
                                         "a#b",
                                         "a:b",
                                         "path/to/file",
                                         "it's",
                                         "say \"hi\"",
                                         "caf\xc3\xa9",
                                         "\xe6\x97\xa5\xe6\x9c\xac",
                                         "rate 50%",
                                         "v1.13.1",
                                         "e5",
                                         "q\"and\\",
                                         "n/a",
                                         "yes please",
                                         "nullable",
                                         "a\\b",
                                         "http://x:80/y",
                                         "x-",
                                         "snake_case",
                                         "\xf0\x9f\x98\x80"};

// Checks the YAML text from WriteYaml and FormatYamlString in two ways: against exact strings, and
// by loading it with yaml-cpp and comparing the nodes. Two lists drive the quoting checks, one of
// strings that must be quoted and one of strings that must stay plain, each tried as value, list
// item and key. The node's tag shows which form was written, since the loaded text is the same for
// both. A recursive comparison then covers whole documents, with deep nesting and very long keys.
void expectScalarString(const YAML::Node& node, const std::string& expected, bool quoted,
                        const std::string& context) {
  // A failed ASSERT returns from this helper only, so the calling loop goes on with its next
  // check.
  ASSERT_TRUE(node.IsScalar()) << context;
  EXPECT_EQ(node.Scalar(), expected) << context;
  EXPECT_EQ(node.Tag(), quoted ? "!" : "?") << context;
}

TEST(YamlWriterTest, LayoutPutsSequenceItemsAtTheirKeysIndentation) {
  // nlohmann::json keeps object keys sorted, so the expected text follows the byte order of the
  // names and not the order written here; that is also why name comes before server in the first
  // item.
  json value = json::parse(R"({
    "name": "x", "list": ["a", "b"], "num": 3.0, "f": 0.5, "b": false, "z": null,
    "items": [{"server": "host", "name": "x"}, {"k": ["p", "q"]}, {}, []],
    "empty": {}, "none": [], "nested": {"inner": {"x": 1}}, "matrix": [[1, 2], [3]]
  })");
  // An item's first key follows the dash on the same line and its other keys line up two blanks
  // in. For [[1, 2], [3]] the dashes stack, "- - 1", and the next inner item is indented to the
  // second dash. Empty containers are written inline, because a key with nothing after it would
  // read back as null. 3.0 loses its fraction and prints as 3.
  EXPECT_EQ(WriteYaml(value),
            "b: false\n"
            "empty: {}\n"
            "f: 0.5\n"
            "items:\n"
            "- name: x\n"
            "  server: host\n"
            "- k:\n"
            "  - p\n"
            "  - q\n"
            "- {}\n"
            "- []\n"
            "list:\n"
            "- a\n"
            "- b\n"
            "matrix:\n"
            "- - 1\n"
            "  - 2\n"
            "- - 3\n"
            "name: x\n"
            "nested:\n"
            "  inner:\n"
            "    x: 1\n"
            "none: []\n"
            "num: 3\n"
            "z: null\n");
}

TEST(YamlWriterTest, TopLevelValuesAndOrderedMappings) {
  EXPECT_EQ(WriteYaml(json::object()), "{}\n");
  EXPECT_EQ(WriteYaml(json::array()), "[]\n");
  // A lone string follows the same quoting rule as one inside a document, and even a single scalar
  // ends with a line break.
  EXPECT_EQ(WriteYaml(json("yes")), "\"yes\"\n");
  EXPECT_EQ(WriteYaml(json(nullptr)), "null\n");
  EXPECT_EQ(WriteYaml(json::parse(R"([{"a": 1}, "b"])")), "- a: 1\n- b\n");
  // ordered_json keeps insertion order, so zeta stays before alpha. The writer has to take the
  // members as the type yields them and must not sort them itself.
  ordered_json ordered = ordered_json::parse(R"({"zeta": 1, "alpha": {"m": [true], "b": 2.5}})");
  EXPECT_EQ(WriteYaml(ordered), "zeta: 1\nalpha:\n  m:\n  - true\n  b: 2.5\n");
}

TEST(YamlWriterTest, EscapesInDoubleQuotes) {
  EXPECT_EQ(FormatYamlString("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(FormatYamlString("\"q\\"), "\"\\\"q\\\\\"");
  // C2 85 is the UTF-8 form of one character, U+0085, so the escape carries that number and not
  // the two bytes.
  EXPECT_EQ(FormatYamlString("nel\xc2\x85"), "\"nel\\x85\"");
  // Tab has a short escape; the other two are written as two uppercase hex digits.
  EXPECT_EQ(FormatYamlString("\x01\t\x7f"), "\"\\x01\\t\\x7F\"");
  EXPECT_EQ(FormatYamlString("ls\xe2\x80\xa8"), "\"ls\\L\"");
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so this input
  // does not read back as the same bytes.
  EXPECT_EQ(FormatYamlString("bad\xff"), "\"bad\xef\xbf\xbd\"");
  EXPECT_EQ(FormatYamlString("plain"), "plain");
}

TEST(YamlWriterTest, AmbiguousStringsAreQuotedAndReadBackUnchanged) {
  for (const auto& text : kMustQuote) {
    // dump() escapes control characters such as nul and ESC, which keeps them visible in a failure
    // message.
    std::string context = "value " + json(text).dump();
    YAML::Node doc = YAML::Load(WriteYaml(json{{"k", text}, {"l", json::array({text})}}));
    expectScalarString(doc["k"], text, true, context);
    expectScalarString(doc["l"][0], text, true, context);

    // The key is taken from the iterator because its own node and tag are under test. Quoting
    // matters here too: a plain "<<" is a merge key to YAML 1.1 readers, and a plain "a: b" would
    // split into a key and a value.
    YAML::Node keyed = YAML::Load(WriteYaml(json{{text, "v"}}));
    ASSERT_TRUE(keyed.IsMap()) << context;
    ASSERT_EQ(keyed.size(), 1u) << context;
    expectScalarString(keyed.begin()->first, text, true, "key " + context);
    // A top-level scalar is its own document.
    expectScalarString(YAML::Load(WriteYaml(json(text))), text, true, "document " + context);
  }
}

TEST(YamlWriterTest, OrdinaryStringsStayPlain) {
  for (const auto& text : kPlain) {
    EXPECT_EQ(FormatYamlString(text), text);
    // The string also serves as a key beside the fixed "k", so an entry "k" in the list would
    // collide with it.
    YAML::Node doc = YAML::Load(WriteYaml(json{{"k", text}, {text, json::array({text})}}));
    expectScalarString(doc["k"], text, false, text);
    expectScalarString(doc[text][0], text, false, text);
  }
}

TEST(YamlWriterTest, NumbersBooleansAndNullReadBackAsTheirTypes) {
  // Whole numbers, fractions and very large and small values, so that forms with and without an
  // exponent are read back.
  const double numbers[] = {3.0, -7.0, 0.5, -0.25, 1e21, 1e-7, 123456789.125, 1e20, 0.1};
  for (double number : numbers) {
    YAML::Node node = YAML::Load(WriteYaml(json{{"num", number}}))["num"];
    // The tag "?" means the number was written plain; in quotes it would come back as a string.
    EXPECT_EQ(node.Tag(), "?");
    // Equality is exact, so the text must carry enough digits to give the same double again, as
    // for 0.1 or 123456789.125.
    EXPECT_EQ(node.as<double>(), number) << node.Scalar();
  }
  EXPECT_EQ(WriteYaml(json{{"num", 42.0}}), "num: 42\n");
  EXPECT_EQ(WriteYaml(json{{"num", -1e-7}}), "num: -1e-7\n");
  // Doubles of this size lie 2048 apart, so the text ending in 567000 reads back as the same
  // double as the literal ending in 567890. The digits that are not needed become zeros, and no
  // exponent is used.
  EXPECT_EQ(WriteYaml(json{{"num", 12345678901234567890.0}}), "num: 12345678901234567000\n");
  YAML::Node doc = YAML::Load(WriteYaml(json{{"t", true}, {"f", false}, {"z", nullptr}}));
  EXPECT_TRUE(doc["t"].as<bool>());
  EXPECT_FALSE(doc["f"].as<bool>());
  EXPECT_TRUE(doc["z"].IsNull());
}

// Compares a JSON value with what yaml-cpp read from its YAML text.
void expectSame(const json& expected, const YAML::Node& actual, const std::string& where) {
  // The JSON value decides which kind of node is required, and the recursion walks both trees
  // together. The where argument grows by "/key" or "/index" at each step, so a failure names the
  // path to the node.
  switch (expected.type()) {
    case json::value_t::object: {
      ASSERT_TRUE(actual.IsMap()) << where;
      ASSERT_EQ(actual.size(), expected.size()) << where;
      // Walks the YAML side and looks up each key in the JSON object. The sizes are equal by now,
      // so a missing key shows up as an unexpected one in its place.
      for (auto it = actual.begin(); it != actual.end(); ++it) {
        const std::string key = it->first.Scalar();
        ASSERT_TRUE(expected.contains(key)) << where << " unexpected key " << json(key).dump();
        expectSame(expected.at(key), it->second, where + "/" + key);
      }
      break;
    }
    case json::value_t::array:
      ASSERT_TRUE(actual.IsSequence()) << where;
      ASSERT_EQ(actual.size(), expected.size()) << where;
      // The ASSERT on the sizes has already ended the function on a mismatch, so the index is in
      // range for both lists.
      for (size_t i = 0; i < expected.size(); ++i) {
        expectSame(expected[i], actual[i], where + "/" + std::to_string(i));
      }
      break;
    case json::value_t::string:
      ASSERT_TRUE(actual.IsScalar()) << where;
      // Compares the text alone; whether a string was quoted is left to the tag checks in the
      // tests above.
      EXPECT_EQ(actual.Scalar(), expected.get<std::string>()) << where;
      break;
    case json::value_t::null:
      EXPECT_TRUE(actual.IsNull()) << where;
      break;
    case json::value_t::boolean:
      EXPECT_EQ(actual.as<bool>(), expected.get<bool>()) << where;
      break;
    // Signed, unsigned and floating JSON numbers all end up here and are compared as doubles, so
    // 3.0 written as 3 counts as equal.
    default:
      EXPECT_EQ(actual.as<double>(), expected.get<double>()) << where;
      break;
  }
}

TEST(YamlWriterTest, NestedStructuresRoundTripThroughYamlCpp) {
  json doc = json::object();
  json list = json::array();
  for (size_t i = 0; i < kMustQuote.size(); ++i) {
    const std::string& text = kMustQuote[i];
    // Puts the string in as a value, a key, a list item, an item of an inner list and a key inside
    // a list item. nlohmann::json takes a braced list of pairs that start with strings as an
    // object; json::array marks what must be a list. The "empty" member alternates between [] for
    // even i and {} for odd i.
    json entry = {{"name", text},
                  {text, json::array({text, json::array({text, 1.5}), json{{text, nullptr}}})},
                  {"empty", i % 2 ? json::object() : json::array()}};
    list.push_back(entry);
    // Indexing a null json value with a key turns it into an object, so "map" and "plain" need no
    // setup before their first use.
    doc["map"][text] = {{"inner", {{text, {{"deeper", json::array({true, text})}}}}}};
  }
  for (const auto& text : kPlain)
    doc["plain"][text] = json::array({json{{text, text}}});
  doc["list"] = list;
  // Lists directly inside lists, with empty ones among them, where stacked dashes meet inline {}
  // and [].
  doc["matrix"] = json::parse("[[[1, [2, {}]], []], [{\"a\": [[3]]}]]");
  const std::string text = WriteYaml(doc);
  ASSERT_EQ(text.back(), '\n');
  YAML::Node read;
  // Load throws on text it cannot parse; the test then stops and prints the whole document.
  ASSERT_NO_THROW(read = YAML::Load(text)) << text;
  expectSame(doc, read, "");
}

// YAML readers refuse a key before ": " longer than 1024 characters; such keys still read back,
// plain or quoted, whatever value they hold and wherever the mapping stands.
TEST(YamlWriterTest, KeysBeyondTheImplicitKeyLimitReadBack) {
  // 1024 and 1025 stand on either side of the limit. The leading tab forces the third key into
  // quotes. The fourth has 1103 bytes but 1101 characters, since U+FFFD takes three bytes.
  const std::vector<std::string> keys = {
      std::string(1024, 'k'), std::string(1025, 'k'), "\t" + std::string(1100, 'q'),
      std::string(400, 'a') + "\xef\xbf\xbd" + std::string(700, 'b')};
  for (const auto& key : keys) {
    // The long key holds a number, a mapping, a list and null in turn, at the top level, in a
    // nested mapping and in list items. Keys are sorted, so its place varies: the one starting
    // with a tab comes before "a" in a list item, the others after it. The neighbours show that
    // the mapping goes on correctly around it.
    const json doc = {{key, 1},
                      {"map", {{key, {{"x", 1}, {"y", "z"}}}, {"after", 2}}},
                      {"list", json::array({json{{key, json::array({"p", "q"})}, {"a", 1}},
                                            json{{"a", 1}, {key, nullptr}}})}};
    const std::string text = WriteYaml(doc);
    YAML::Node read;
    ASSERT_NO_THROW(read = YAML::Load(text)) << "key of " << key.size() << " bytes:\n" << text;
    expectSame(doc, read, "key of " + std::to_string(key.size()) + " bytes");
  }
}

}  // namespace
}  // namespace vqctl::json
