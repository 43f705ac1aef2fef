// Tables: the server's table messages merged and laid out, answers that must fail cleanly, and
// list cells.
#include "render/table.h"

#include <gtest/gtest.h>

#include "pkg/client_factory.h"
#include "render/generic.h"
#include "support/fake_server.h"
#include "support/string_out_err.h"

namespace vqctl::render {
namespace {

namespace pb = pkg::pb::vqctl;

using vqctl::testing::StringOutErr;

// Gives an answer in the JSON encoding, which the table code refuses to lay out whatever the text
// says.
render::GenericMessage jsonChunk(std::string text) {
  return render::GenericMessage(pb::JSON_METHOD, std::move(text));
}

// Builds one protobuf-encoded table chunk. An empty column list stands for a chunk that carries
// rows without a header.
render::GenericMessage tableMsg(const std::vector<std::string>& columns,
                                const std::vector<std::vector<std::string>>& rows) {
  return render::GenericMessage(pb::PROTOBUF_METHOD, vqctl::testing::SerializeTable(columns, rows));
}

// Each column but the last is as wide as its longest cell in bytes across all chunks, plus two
// spaces. With "longer-name" (11 bytes) in a later chunk, NAME in the first line is followed by 9
// spaces to reach 13. Headings come out in upper case, and an empty message list still yields one
// newline.
TEST(TableOutput, LayoutAndMerging) {
  struct Case {
    std::string name;
    std::vector<render::GenericMessage> msgs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no messages", {}, "\n"},
      {"widths from every chunk, one header",
       {tableMsg({"name", "state"}, {{"a", "RUNNING"}}),
        tableMsg({"name", "state"}, {{"longer-name", "FAILED"}})},
       "NAME         STATE\n"
       "a            RUNNING\n"
       "longer-name  FAILED\n"},
      {"chunks before the first with columns give rows only",
       {tableMsg({}, {{"early", "x"}}), tableMsg({"name", "state"}, {{"a", "b"}})},
       "NAME   STATE\n"
       "early  x\n"
       "a      b\n"},
      // "é" is two bytes wide but pads as one character.
      {"widths in bytes, padding in characters",
       {tableMsg({"n", "s"}, {{"\xc3\xa9", "x"}, {"ab", "y"}})},
       "N   S\n"
       "\xc3\xa9   x\n"
       "ab  y\n"},
      {"an empty last cell keeps the padding before it",
       {tableMsg({"a", "b"}, {{"x", ""}})},
       "A  B\n"
       "x  \n"},
      {"short rows padded, extra cells dropped",
       {tableMsg({"a", "b", "c"}, {{"1"}, {"1", "2", "3", "extra-cell-not-shown"}})},
       "A  B  C\n"
       "1     \n"
       "1  2  3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringOutErr outErr;
    // The assertion ends the whole test at the first failure, so the trace above is what tells
    // which case it was.
    ASSERT_TRUE(render::TableMarshaller(c.msgs, outErr, 0));
    EXPECT_EQ(outErr.out.str(), c.want);
  }
}

// Every failing chunk here must be found before output starts, even when valid chunks with rows
// come ahead of it.
TEST(TableOutput, BadAnswersFailBeforePrinting) {
  struct Case {
    std::vector<render::GenericMessage> msgs;
    std::string err;
  };
  // Message indexes in the errors count from 0, while "1st msg" means index 0. In the third case
  // index 1 agrees with it, so index 2 is reported.
  const std::vector<Case> cases = {
      {{tableMsg({"a"}, {}), jsonChunk(R"({"items":[]})")},
       "attempted to serialize non-protobuf table, msg idx 1"},
      {{render::GenericMessage(pb::PROTOBUF_METHOD, "\xff\xff\xff")},
       "unparsable response (idx 0) from server, proto: cannot parse invalid wire-format data"},
      {{tableMsg({"a", "b"}, {{"1", "2"}}), tableMsg({"a", "b"}, {}), tableMsg({"a", "c"}, {})},
       "table column definition of msg idx 2 ([a c]) differ from 1st msg ([a b])"},
      {{tableMsg({"a", "b"}, {}), tableMsg({"a"}, {})},
       "table column definition of msg idx 1 ([a]) differ from 1st msg ([a b])"},
  };
  for (const auto& c : cases) {
    StringOutErr outErr;
    auto st = render::TableMarshaller(c.msgs, outErr, 0);
    // Must hold before error() is read, since a successful result carries no error.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.err);
    EXPECT_EQ(outErr.out.str(), "");
  }
}

// Notes follow the rows one per line, so the empty note becomes a blank line.
TEST(TableOutput, DisplayTableAppendsNotes) {
  pb::v1::Table table;
  table.add_columns()->set_name("id");
  table.add_rows()->add_cells("7");
  StringOutErr outErr;
  ASSERT_TRUE(render::DisplayTable(table, {"note one", ""}, outErr));
  EXPECT_EQ(outErr.out.str(), "ID\n7\nnote one\n\n");
}

// The length limit includes the three dots. "abc,def" is 7 bytes and fits 7, but at 6 only 3 bytes
// are kept before "...".
TEST(ListCells, ArrayColAndCount) {
  const std::string sixty(60, 'x');
  struct Case {
    std::vector<std::string> vals;
    int length;
    // Read in the counted cases alone: true gives the count and the sorted values, false just the
    // number. The "(3) " prefix uses up the limit too, so at 10 there is room for "(3) aaa" and
    // the dots.
    bool wide;
    bool counted;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, 10, false, false, "a,b"},
      {{}, 10, false, false, ""},
      {{"abc", "def"}, 7, false, false, "abc,def"},
      {{"abc", "def"}, 6, false, false, "abc..."},
      {{sixty + "more"}, 60, false, false, sixty.substr(0, 57) + "..."},
      {{"c", "a", "b"}, 100, true, true, "(3) a,b,c"},
      {{"c", "a", "b"}, 100, false, true, "3"},
      {{"ccc", "aaa", "bbb"}, 10, true, true, "(3) aaa..."},
  };
  for (const auto& c : cases) {
    std::string got = c.counted ? render::arrayColWithCount(c.vals, c.length, c.wide)
                                : render::arrayCol(c.vals, c.length);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), static_cast<size_t>(c.length));
  }
}

}  // namespace
}  // namespace vqctl::render
