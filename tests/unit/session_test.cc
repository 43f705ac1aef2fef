// Session logic without a server: the session table with its warnings and notes, the dry-run
// summary, label operations and the difference of two name lists.
#include "cmd/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "pkg/util.h"
#include "support/string_out_err.h"

namespace vqctl::cmd {
namespace {

using vqctl::testing::StringOutErr;

// Splits on line feeds. A final line feed adds no empty last line, while an empty line in the
// middle is kept as "". Both matter to readTable: the kept empty line separates rows from notes,
// and without notes there is nothing after the last row. Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// A printed table read back by the header's column starts (every column but the last is padded
// to its width plus two, so the header fixes where each cell begins), and the note lines.
struct ReadTable {
  // Names in printed order, matching the column starts index for index.
  std::vector<std::string> header;
  // One map per data line, keyed by header name, so a test can ask for a cell without knowing its
  // position. Two columns of the same name would share one entry, and the later one would win.
  std::vector<std::map<std::string, std::string>> rows;
  // Runs from the first empty line to the end and includes that empty line, which is why expected
  // note lists begin with "".
  std::vector<std::string> notes;
};

// Works purely on byte offsets: it finds the column starts in the header, cuts the lines below at
// those offsets until the first empty line, and keeps the remainder as notes. For a header "NAME
// SYSTEMS" the starts are 0 and 6, so the row "s1    2" yields NAME "s1" and SYSTEMS "2". It
// relies on header names without spaces and on cells that contain no raw line feed.
ReadTable readTable(const std::string& text) {
  ReadTable table;
  auto all = lines(text);
  if (all.empty())
    return table;
  std::vector<size_t> starts;
  const std::string& head = all[0];
  for (size_t i = 0; i < head.size(); ++i) {
    // A name starts at a non-space that is first in the line or follows a space. A header name
    // with a space inside would therefore be read as two columns.
    if (head[i] != ' ' && (i == 0 || head[i - 1] == ' ')) {
      starts.push_back(i);
      // For the last name find returns npos. The length npos - i is then huge, and substr cuts it
      // off at the end of the header.
      table.header.push_back(head.substr(i, head.find(' ', i) - i));
    }
  }
  size_t at = 1;
  for (; at < all.size() && !all[at].empty(); ++at) {
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < starts.size(); ++c) {
      const std::string& line = all[at];
      // A line may end before a later column starts, and substr throws when its start lies past
      // the end, so such a cell is taken as "". The last column has no next start to bound it and
      // runs to the end of the line.
      std::string cell =
          starts[c] < line.size()
              ? line.substr(starts[c],
                            c + 1 < starts.size() ? starts[c + 1] - starts[c] : std::string::npos)
              : "";
      // Removes the padding up to the next column. Trailing spaces that belong to the value are
      // lost too, so a test cannot check for those through readTable.
      while (!cell.empty() && cell.back() == ' ')
        cell.pop_back();
      row[table.header[c]] = cell;
    }
    table.rows.push_back(std::move(row));
  }
  // Without an empty line, at has reached all.size() and notes stays empty. Otherwise the range
  // starts at the separator itself.
  table.notes.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
  return table;
}

// Chained calls fill one protobuf message, each appending names or setting a property and
// returning the same builder. The mutable_ accessors create the nested state on first use, so a
// builder given only a name or properties yields a session that has no state at all, which the
// bare-session test depends on.
struct SessionBuilder {
  pbadm::Session session;

  explicit SessionBuilder(std::string name) { session.set_name(std::move(name)); }
  SessionBuilder& systems(std::initializer_list<const char*> names) {
    for (const char* n : names)
      session.mutable_state()->mutable_resources()->add_systems(n);
    return *this;
  }
  SessionBuilder& activation(std::initializer_list<const char*> names) {
    for (const char* n : names)
      session.mutable_state()->mutable_resources()->add_activation_nodes(n);
    return *this;
  }
  SessionBuilder& management(std::initializer_list<const char*> names) {
    for (const char* n : names)
      session.mutable_state()->mutable_resources()->add_management_nodes(n);
    return *this;
  }
  // Setting the same key twice keeps the later value. A protobuf map promises no iteration order,
  // so any order seen in the output has to come from the code under test.
  SessionBuilder& property(const std::string& key, const std::string& value) {
    (*session.mutable_properties())[key] = value;
    return *this;
  }
  // Deliberately implicit, so that builders can stand directly in a braced list of sessions or in
  // a Case initializer. The message is copied and the builder keeps its own.
  operator pbadm::Session() const { return session; }
};

// Takes the sessions by value so that they can be moved into the reply. Their order is preserved,
// which lets a test pass them unsorted and check the order of the warnings.
pbadm::ListSessionResponse listOf(std::vector<pbadm::Session> sessions) {
  pbadm::ListSessionResponse list;
  for (auto& s : sessions)
    *list.add_items() = std::move(s);
  return list;
}

// The check is an EXPECT because ASSERT needs a function returning void. A failed rendering is
// thus recorded, and the test still goes on with whatever text was written.
std::string render(const pbadm::ListSessionResponse& list, bool wide = false) {
  StringOutErr outErr;
  EXPECT_TRUE(sessionAsTable(list, wide, outErr));
  return outErr.out.str();
}

// Goes through the overload for one session, whose notes differ from a list's: it prints the port
// affinity lines that a list leaves out.
std::string render(const pbadm::Session& session, bool wide = false) {
  StringOutErr outErr;
  EXPECT_TRUE(sessionAsTable(session, wide, outErr));
  return outErr.out.str();
}

// The 16 columns of the normal layout. The wide layout appends two job columns, which then sit at
// indexes 16 and 17.
const std::vector<std::string> kNormalHeader = {
    "NAME",        "SYSTEMS",       "NODEGROUPS",     "CRD-NODES",
    "AX-NODES",    "BX-NODES",      "IX-NODES",       "COMPILES",
    "EXECUTES",    "LRG-MEM-RACKS", "XLRG-MEM-RACKS", "REDUNDANCY",
    "LAST-ACTIVE", "LABELS",        "WORKLOAD-TYPE",  "PENDING-JOBS-PAUSED"};

TEST(SessionTable, WorkedExampleLayout) {
  auto list = listOf({SessionBuilder("s1").systems({"a", "b"}).activation({"x"}),
                      SessionBuilder("*unassigned").activation({"y", "z"})});
  // Compares exact bytes, since readTable would hide padding mistakes. The longest name,
  // "*unassigned", has 11 characters, so the second column starts at offset 13. Empty cells before
  // the last column still leave their padding at the end of a row. Session s1 gets advice for 2 -
  // 1 = 1 more node, while *unassigned, with 2 nodes and no system, gets none.
  EXPECT_EQ(render(list),
            "NAME         SYSTEMS  NODEGROUPS  CRD-NODES  AX-NODES  BX-NODES  IX-NODES  COMPILES  "
            "EXECUTES  LRG-MEM-RACKS  XLRG-MEM-RACKS  REDUNDANCY  LAST-ACTIVE  LABELS  "
            "WORKLOAD-TYPE  PENDING-JOBS-PAUSED\n"
            "s1           2        0           0          1         0         0         0         "
            "0         0              0                                                           "
            "    \n"
            "*unassigned  0        0           0          2         0         0         0         "
            "0         0              0                                                           "
            "    \n"
            "\n"
            "Warnings:\n"
            "- Session s1 has 2 system(s) but 1 activation node(s), please consider moving 1 more "
            "activation node(s) into the session, otherwise performance may be degraded.\n");
}

TEST(SessionTable, EmptyListAndBareSessionPrintNoNotes) {
  // One line means the header alone: even with no sessions it is printed, and neither an empty
  // separator line nor a "Warnings:" heading follows.
  EXPECT_EQ(lines(render(pbadm::ListSessionResponse{})).size(), 1u);
  // A session with a name only: no state, no status, no properties.
  ReadTable bare = readTable(render(pbadm::Session(SessionBuilder("bare"))));
  EXPECT_EQ(bare.header, kNormalHeader);
  ASSERT_EQ(bare.rows.size(), 1u);
  // Comparing the whole map also catches an extra or missing column. With no data, count columns
  // read "0" whereas text columns stay empty.
  const std::map<std::string, std::string> zeros = {
      {"NAME", "bare"},           {"SYSTEMS", "0"},        {"NODEGROUPS", "0"},
      {"CRD-NODES", "0"},         {"AX-NODES", "0"},       {"BX-NODES", "0"},
      {"IX-NODES", "0"},          {"COMPILES", "0"},       {"EXECUTES", "0"},
      {"LRG-MEM-RACKS", "0"},     {"XLRG-MEM-RACKS", "0"}, {"REDUNDANCY", ""},
      {"LAST-ACTIVE", ""},        {"LABELS", ""},          {"WORKLOAD-TYPE", ""},
      {"PENDING-JOBS-PAUSED", ""}};
  EXPECT_EQ(bare.rows[0], zeros);
  EXPECT_TRUE(bare.notes.empty());
}

TEST(SessionTable, WarningsAndNotes) {
  struct Case {
    std::string name;
    std::vector<pbadm::Session> sessions;
    bool single;  // rendered as one Session (get) rather than as a list
    // The complete expected tail of the output, separator included; an empty list means that not
    // even the separator is printed.
    std::vector<std::string> notes;
  };
  // With one side at zero the advice is to move in as many as the other side has, here 2, and it
  // says that no job can be launched. The degraded-performance wording belongs to the case where
  // both sides are above zero.
  const std::string moveInAx =
      "- Session s has 2 system(s) but 0 activation node(s), please consider moving 2 activation "
      "node(s) into the session, otherwise no job can be launched.";
  const std::string moveInSystems =
      "- Session t has 0 system(s) but 3 activation node(s), please consider moving 3 system(s) "
      "into the session, otherwise no job can be launched.";
  // The surplus is 3 - 2 = 1 activation node to move out, and the usable number is that of the
  // systems, 2.
  const std::string moveOut =
      "- Session u has 2 system(s) but 3 activation node(s), please consider moving 1 activation "
      "node(s) out of the session, since only 2 activation node(s) will get utilized in the "
      "sesion.";
  // The first case passes u, t, s and expects s, t, u, so a list that kept the input order would
  // fail. In the second, the lack of activation nodes silences the server's own warning as well as
  // the advice. In the *unassigned case its single node is enough to switch warnings on for s1,
  // though it gets no advice itself. Numbered properties are set in reverse, so their lines must
  // be sorted on output.
  const std::vector<Case> cases = {
      {"advice for each mismatch, sorted",
       {SessionBuilder("u").systems({"a", "b"}).activation({"x", "y", "z"}),
        SessionBuilder("t").activation({"p", "q", "r"}), SessionBuilder("s").systems({"c", "d"})},
       false,
       {"", "Warnings:", moveInAx, moveInSystems, moveOut}},
      {"no activation node anywhere: no warning at all",
       {SessionBuilder("s").systems({"c", "d"}).property("tervanix/session-warning-0", "w")},
       false,
       {}},
      {"server warnings of every session, pseudo-sessions included",
       {SessionBuilder("job-operator")
            .activation({"x", "y"})
            .property("tervanix/session-warning-a", "- from job-operator")
            .property("tervanix/consolidated-session-warning-a", "ignored for pseudo-sessions"),
        SessionBuilder("s1").systems({"a"}).activation({"b"}).property("tervanix/session-warning",
                                                                       "- from s1")},
       false,
       {"", "Warnings:", "- from job-operator", "- from s1"}},
      {"consolidated warnings replace all others",
       {SessionBuilder("s").systems({"c", "d"}).property("tervanix/session-warning-0", "w"),
        SessionBuilder("v")
            .activation({"x"})
            .property("tervanix/consolidated-session-warning-2", "c-b")
            .property("tervanix/consolidated-session-warning-1", "c-a")},
       false,
       {"", "Warnings:", "c-a", "c-b"}},
      {"*unassigned is exempt from advice",
       {SessionBuilder("*unassigned").activation({"x"}), SessionBuilder("s1").systems({"a"})},
       false,
       {"", "Warnings:",
        "- Session s1 has 1 system(s) but 0 activation node(s), please consider moving 1 "
        "activation node(s) into the session, otherwise no job can be launched."}},
      {"one session: port affinity before warnings",
       {SessionBuilder("s")
            .systems({"c", "d"})
            .activation({"x", "y", "z"})
            .property("tervanix/session-port-affinity-1", "p2")
            .property("tervanix/session-port-affinity-0", "p1")},
       true,
       {"", "AX Port Affinity:", "p1", "p2", "", "Warnings:",
        "- Session s has 2 system(s) but 3 activation node(s), please consider moving 1 "
        "activation node(s) out of the session, since only 2 activation node(s) will get "
        "utilized in the sesion."}},
      {"one session without activation nodes still shows its port affinity",
       {SessionBuilder("s").property("tervanix/session-port-affinity", "p")},
       true,
       {"", "AX Port Affinity:", "p"}},
      {"a list never shows port affinity",
       {SessionBuilder("s").systems({"a"}).activation({"x"}).property(
           "tervanix/session-port-affinity-0", "p1")},
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case marked single renders only its first session, so it must hold exactly one; the row
    // count below would otherwise not match.
    const std::string text = c.single ? render(c.sessions[0]) : render(listOf(c.sessions));
    ReadTable table = readTable(text);
    EXPECT_EQ(table.rows.size(), c.sessions.size());
    EXPECT_EQ(table.notes, c.notes);
  }
}

TEST(SessionTable, Cells) {
  struct Case {
    std::string name;
    pbadm::Session session;
    bool wide;
    // Only the columns named here are compared, so a case stays limited to the cells it is about.
    std::map<std::string, std::string> cells;
  };
  // With 70 characters, the text between the brackets exceeds the limit of 60. It is cut to 57
  // characters plus "...", and the brackets come on top, which makes the cell 62 characters long.
  std::string longName(70, 'n');
  // A redundant mode of "true" hides the assigned redundancy, while another value is printed as
  // given. Wide cells put the count in front, "(2) sys-a,sys-b", and an empty list leaves just
  // "(0)". Labels lose their prefix and are sorted, and other/c is left out because it lacks that
  // prefix. In the escape cases the two bytes c2 9b form one control character and give a single
  // \x9b, whereas the invalid bytes ff and fe are escaped one by one.
  const std::vector<Case> cases = {
      {"redundant mode wins",
       SessionBuilder("s")
           .property("tervanix/redundant-mode", "true")
           .property("tervanix/assigned-redundancy", "a__b"),
       false,
       {{"REDUNDANCY", "*redundant"}}},
      {"assigned redundancy",
       SessionBuilder("s").property("tervanix/assigned-redundancy", "a__b"),
       false,
       {{"REDUNDANCY", "[a,b]"}}},
      {"assigned redundancy cut to 60",
       SessionBuilder("s").property("tervanix/assigned-redundancy", longName + "__x"),
       false,
       {{"REDUNDANCY", "[" + std::string(57, 'n') + "...]"}}},
      {"redundant mode as given",
       SessionBuilder("s").property("tervanix/redundant-mode", "false"),
       false,
       {{"REDUNDANCY", "false"}}},
      {"management nodes when no coordinator",
       SessionBuilder("s").management({"m1"}),
       false,
       {{"CRD-NODES", "1"}}},
      {"management nodes, wide",
       SessionBuilder("s").management({"m1"}),
       true,
       {{"CRD-NODES", "(1) m1"}, {"JOBSRUNNING", "0"}, {"JOBSQUEUING", "0"}}},
      {"wide lists sorted",
       SessionBuilder("s").systems({"sys-b", "sys-a"}),
       true,
       {{"SYSTEMS", "(2) sys-a,sys-b"}, {"AX-NODES", "(0)"}}},
      {"labels, workload type and paused",
       SessionBuilder("s")
           .property(std::string(kSessionUserLabelPrefix) + "b", "")
           .property(std::string(kSessionUserLabelPrefix) + "a", "1")
           .property("other/c", "3")
           .property("tervanix/session-workload-type", "training")
           .property("tervanix/session-pause-pending-jobs", "true"),
       false,
       {{"LABELS", "a=1,b="}, {"WORKLOAD-TYPE", "training"}, {"PENDING-JOBS-PAUSED", "true"}}},
      {"paused only when exactly true",
       SessionBuilder("s").property("tervanix/session-pause-pending-jobs", "TRUE"),
       false,
       {{"PENDING-JOBS-PAUSED", ""}}},
      {"control characters are escaped",
       SessionBuilder("evil\x1b[2J\nname\xc2\x9b").systems({"s\r1"}),
       true,
       {{"NAME", "evil\\x1b[2J\\x0aname\\x9b"}, {"SYSTEMS", "(1) s\\x0d1"}}},
      {"bytes that are not UTF-8 are escaped",
       SessionBuilder("bad\xff\xfe"),
       false,
       {{"NAME", "bad\\xff\\xfe"}}},
      {"a very long name is shown whole",
       SessionBuilder(std::string(5000, 'x')),
       false,
       {{"NAME", std::string(5000, 'x')}}},
  };
  // Counts and job columns come from the state and status.
  pbadm::Session counted = SessionBuilder("c");
  // The values 3 to 8 are all different, so two columns fed from each other's field would show up
  // as a mismatch.
  auto* spec = counted.mutable_state()->mutable_current_resource_spec();
  spec->set_parallel_compile_count(3);
  spec->set_parallel_execute_count(4);
  spec->set_large_memory_rack_count(5);
  spec->set_xlarge_memory_rack_count(6);
  counted.mutable_status()->set_running_job_count(7);
  counted.mutable_status()->set_queueing_job_count(8);
  counted.mutable_status()->set_inactive_duration("3h12m");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadTable table = readTable(render(c.session, c.wide));
    ASSERT_EQ(table.rows.size(), 1u);
    // at throws for a column that is not in the header, so a misspelt or vanished column fails the
    // test instead of comparing against an empty cell.
    for (const auto& [column, cell] : c.cells)
      EXPECT_EQ(table.rows[0].at(column), cell) << column;
  }
  ReadTable wide = readTable(render(counted, true));
  // This has to be an ASSERT, as the next two checks index positions 16 and 17.
  ASSERT_EQ(wide.header.size(), kNormalHeader.size() + 2);
  EXPECT_EQ(wide.header[16], "JOBSRUNNING");
  EXPECT_EQ(wide.header[17], "JOBSQUEUING");
  const std::map<std::string, std::string> counts = {
      {"COMPILES", "3"},       {"EXECUTES", "4"},        {"LRG-MEM-RACKS", "5"},
      {"XLRG-MEM-RACKS", "6"}, {"LAST-ACTIVE", "3h12m"}, {"JOBSRUNNING", "7"},
      {"JOBSQUEUING", "8"}};
  for (const auto& [column, cell] : counts)
    EXPECT_EQ(wide.rows[0].at(column), cell) << column;
}

TEST(SessionTable, WarningTextsAreEscapedToo) {
  // The session name reaches the output twice, in its cell and in the advice, and the server's
  // warning is printed as a line of its own. A raw line feed from the name would split the row and
  // the advice, which the row count and the exact notes would both reveal.
  auto text = render(pbadm::Session(SessionBuilder("s\n").activation({"x"}).property(
      "tervanix/session-warning", "w\x1b]0;t\x07")));
  ReadTable table = readTable(text);
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.notes,
            (std::vector<std::string>{
                "", "Warnings:",
                "- Session s\\x0a has 0 system(s) but 1 activation node(s), please consider "
                "moving 1 system(s) into the session, otherwise no job can be launched.",
                "w\\x1b]0;t\\x07"}));
}

// ---- the dry-run summary ----

pbadm::SessionResources resources(std::initializer_list<const char*> systems,
                                  std::initializer_list<const char*> activation = {}) {
  pbadm::SessionResources r;
  for (const char* s : systems)
    r.add_systems(s);
  for (const char* a : activation)
    r.add_activation_nodes(a);
  return r;
}

// The arguments left out are set to 0. When the same value is used before and after, that count
// produces no line in the summary.
pbadm::SessionResourceSpec capabilities(uint32_t compiles, uint32_t executes = 0,
                                        uint32_t large = 0, uint32_t xlarge = 0) {
  pbadm::SessionResourceSpec spec;
  spec.set_parallel_compile_count(compiles);
  spec.set_parallel_execute_count(executes);
  spec.set_large_memory_rack_count(large);
  spec.set_xlarge_memory_rack_count(xlarge);
  return spec;
}

// Builds the shape the summary accepts: the current resources and capabilities in the state,
// followed by exactly two history entries. Each add_update_history call appends a new entry, so
// entry 0 carries only the future resources and entry 1 only the future capabilities. The order of
// these two calls is part of the format.
pbadm::Session dryRunReply(const pbadm::SessionResources& before,
                           const pbadm::SessionResourceSpec& was,
                           const pbadm::SessionResources& after,
                           const pbadm::SessionResourceSpec& will) {
  pbadm::Session reply;
  *reply.mutable_state()->mutable_resources() = before;
  *reply.mutable_state()->mutable_current_resource_spec() = was;
  *reply.mutable_state()->add_update_history()->mutable_spec()->mutable_resources() = after;
  *reply.mutable_state()->add_update_history()->mutable_spec()->mutable_resource_spec() = will;
  return reply;
}

TEST(DryRunSummary, Texts) {
  struct Case {
    std::string name;
    pbadm::Session reply;
    std::string summary;
  };
  // The worked example goes from s1,s2 to s2,s3: s2 is on both sides, so 1 added plus 1 removed
  // makes 2 changes. In the capabilities-only case the execute count stays at 2 and gets no line.
  // When only resources change, the summary still starts with a line feed where the capability
  // part would end. The total counts names over all kinds, 2 systems plus 1 activation node being
  // 3, and added names are sorted although the reply lists c before b.
  const std::vector<Case> cases = {
      {"worked example",
       dryRunReply(resources({"s1", "s2"}), capabilities(1), resources({"s2", "s3"}),
                   capabilities(3)),
       "Update will result in the estimated resource capabilities changes:\n"
       "  parallel compile limit increases from 1 to 3\n"
       "Update will result in the following 2 resource changes:\n"
       "  1 systems added: s3\n"
       "  1 systems removed: s1\n"},
      {"nothing changes",
       dryRunReply(resources({"s1"}), capabilities(2), resources({"s1"}), capabilities(2)), ""},
      {"capabilities only, ending in a line feed",
       dryRunReply(resources({}), capabilities(4, 2, 1, 0), resources({}),
                   capabilities(2, 2, 0, 3)),
       "Update will result in the estimated resource capabilities changes:\n"
       "  parallel compile limit decreases from 4 to 2\n"
       "  large memory rack count decreases from 1 to 0\n"
       "  xlarge memory rack count increases from 0 to 3\n"},
      {"resources only, beginning with an empty line",
       dryRunReply(resources({"a"}, {"x"}), capabilities(0), resources({"a", "c", "b"}, {}),
                   capabilities(0)),
       "\nUpdate will result in the following 3 resource changes:\n"
       "  2 systems added: b,c\n"
       "  1 activation nodes removed: x\n"},
      {"names from the server are escaped",
       dryRunReply(resources({}), capabilities(0), resources({"a\x1b[31m"}), capabilities(0)),
       "\nUpdate will result in the following 1 resource changes:\n"
       "  1 systems added: a\\x1b[31m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = summarizeDryRunResult(c.reply);
    ASSERT_TRUE(summary) << summary.error().Message();
    EXPECT_EQ(*summary, c.summary);
  }
}

TEST(DryRunSummary, RepliesOfAnotherShapeAreRefused) {
  // The accepted shape from which the later replies are copied, each with a single change, so that
  // a refusal can be traced to that change. Only the "no state" reply is built from scratch.
  const auto good =
      dryRunReply(resources({"a"}), capabilities(1), resources({"b"}), capabilities(1));
  std::vector<std::pair<std::string, pbadm::Session>> bad;
  bad.emplace_back("no state", pbadm::Session{});
  pbadm::Session oneEntry = good;
  oneEntry.mutable_state()->mutable_update_history()->RemoveLast();
  bad.emplace_back("one history entry", oneEntry);
  // The third entry is a copy of the valid second one, so it is the number of entries that gets
  // the reply refused, not their content.
  pbadm::Session threeEntries = good;
  *threeEntries.mutable_state()->add_update_history() = good.state().update_history(1);
  bad.emplace_back("three history entries", threeEntries);
  pbadm::Session swapped = good;
  // Both entries are still there and intact; only their positions change. This pins that the
  // summary does not search for the entry that holds the resources.
  swapped.mutable_state()->mutable_update_history()->SwapElements(0, 1);
  bad.emplace_back("entries swapped", swapped);
  pbadm::Session noCurrent = good;
  // Clearing makes the field absent, which differs from a field whose counts are zero: the
  // summaries built with capabilities(0) are accepted.
  noCurrent.mutable_state()->clear_current_resource_spec();
  bad.emplace_back("no current capabilities", noCurrent);
  for (const auto& [name, reply] : bad) {
    SCOPED_TRACE(name);
    auto summary = summarizeDryRunResult(reply);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().Message(), "server returned an invalid dry run response, aborting");
  }
}

// ---- label operations and name lists ----

TEST(SessionLabels, OperationsOfALabelsValue) {
  using Op = pbadm::UserLabelOperation;
  struct Case {
    std::string labels;
    // Compared in order and in number: the upserts first, sorted by key, then the removals. The
    // third element is the value, which is empty for a removal.
    std::vector<std::tuple<Op::Op, std::string, std::string>> operations;
  };
  // In "a=b,c=,d-,e" both "c=" and a bare "e" set an empty value, and the removal of d moves
  // behind e. A lone "-" removes the empty key, and the trailing comma in "k=v," sets the empty
  // key. Setting k twice leaves one operation with the last value, 2, but removing z twice leaves
  // two. Spaces are kept on both sides of the equals sign.
  const std::vector<Case> cases = {
      {"a=b,c=,d-,e",
       {{Op::UPSERT, "a", "b"},
        {Op::UPSERT, "c", ""},
        {Op::UPSERT, "e", ""},
        {Op::REMOVE, "d", ""}}},
      {"-", {{Op::REMOVE, "", ""}}},
      {"k=v,", {{Op::UPSERT, "", ""}, {Op::UPSERT, "k", "v"}}},
      {"z-,k=1,k=2,z-", {{Op::UPSERT, "k", "2"}, {Op::REMOVE, "z", ""}, {Op::REMOVE, "z", ""}}},
      {" a = b ", {{Op::UPSERT, " a ", " b "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels);
    auto operations = labelOperations(c.labels);
    ASSERT_TRUE(operations) << operations.error().Message();
    std::vector<std::tuple<Op::Op, std::string, std::string>> got;
    for (const auto& op : *operations)
      got.emplace_back(op.op(), op.key(), op.value());
    EXPECT_EQ(got, c.operations);
  }
  // A second equals sign makes the whole argument invalid, and the message quotes the item as it
  // was given.
  auto bad = labelOperations("a=b=c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "bad argument: a=b=c should be in format key=value where key and value must not "
            "contain '='");
}

TEST(SessionDebugUpdateFlags, RefusedCombinationsNameTheirFlags) {
  struct Case {
    std::string what;
    // Applied to flags that hold their defaults, so a case states only what it changes. With the
    // mode left alone the flags behave as "set", as the "set with nothing" case shows.
    std::function<void(sessionDebugUpdateFlags&)> set;
    std::string message;
  };
  const std::string eitherActivation =
      "please specify either the '--activation-node-names' or '--auto-set-activation-nodes' "
      "option (note --auto-set-activation-nodes is enabled by default, set "
      "--auto-set-activation-nodes=false to set activation node names)";
  // The common beginning of three messages, which differ only in the option they tell the user to
  // leave out.
  const std::string removeAll = "remove-all mode will remove all assigned resources, please ";
  // Automatic selection of activation nodes is on by default, so naming one node is already a
  // conflict. That same default does not count as a resource: "set" without any name or count is
  // still refused as empty.
  const std::vector<Case> cases = {
      {"activation names while auto-selecting", [](auto& f) { f.ActivationNodeNameStr = "ax1"; },
       eitherActivation},
      // The conflict is found before the mode is looked at.
      {"activation conflict in an unknown mode",
       [](auto& f) {
         f.UpdateMode = "bogus";
         f.ActivationNodeNameStr = "ax1";
       },
       eitherActivation},
      {"inference drivers by name and by count",
       [](auto& f) {
         f.InferenceDriverNodeNameStr = "ix1";
         f.AutoSetInferenceDriverNodeCount = 1;
       },
       "please specify either the '--inference-driver-node-names' or "
       "'--auto-set-inference-driver-node-count' option"},
      {"brelix nodes by name and by count",
       [](auto& f) {
         f.BrelixNodeNameStr = "bx1";
         f.AutoSetBrelixNodeCount = 2;
       },
       "please specify either the '--brelix-node-names' or '--auto-set-brelix-node-count' "
       "option"},
      {"set with nothing", [](auto&) {},
       "can't update/set with empty resources, please specify the resource names"},
      // Outside "set" an empty value names nothing.
      {"append of an empty list",
       [](auto& f) {
         f.UpdateMode = "append";
         f.SystemNameStr = " ";
       },
       "can't append with empty resources, please specify the resource names"},
      {"remove with nothing", [](auto& f) { f.UpdateMode = "remove"; },
       "can't remove with empty resources, please specify the resource names"},
      {"remove-all with names",
       [](auto& f) {
         f.UpdateMode = "remove-all";
         f.NodegroupNameStr = "ng0";
       },
       removeAll + "don't set the resource names"},
      {"remove-all with an inference driver count",
       [](auto& f) {
         f.UpdateMode = "remove-all";
         f.AutoSetInferenceDriverNodeCount = 1;
       },
       removeAll + "don't specify '--auto-set-inference-driver-node-count' option"},
      {"remove-all with a brelix count",
       [](auto& f) {
         f.UpdateMode = "remove-all";
         f.AutoSetBrelixNodeCount = 1;
       },
       removeAll + "don't specify '--auto-set-brelix-node-count' option"},
      // Modes are matched exactly.
      {"upper-case mode",
       [](auto& f) {
         f.UpdateMode = "SET";
         f.SystemNameStr = "s1";
       },
       "unrecognized mode 'SET'. valid modes: append, remove, remove-all, set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Constructed anew on each pass, as settings left over from an earlier case could trigger a
    // different refusal first.
    sessionDebugUpdateFlags flags;
    c.set(flags);
    auto spec = flags.toSessionSpec();
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error().Message(), c.message);
  }
}

TEST(ArrayDiff, RemovedAndAddedSorted) {
  struct Case {
    std::vector<std::string> before, after, removed, added;
  };
  // One occurrence cancels one occurrence, so going from a to a,a adds a single a. Duplicates are
  // then treated differently on the two sides: added names keep them, giving a,b,b, while removed
  // names are listed once, so c,a,c,b gives a,b,c. Sorting is by byte value, which puts B before a
  // and the two-byte letter after A.
  const std::vector<Case> cases = {
      {{"s1", "s2"}, {"s2", "s3"}, {"s1"}, {"s3"}},
      {{}, {}, {}, {}},
      {{"a"}, {"a", "a"}, {}, {"a"}},
      {{}, {"b", "a", "b"}, {}, {"a", "b", "b"}},
      {{"c", "a", "c", "b"}, {}, {"a", "b", "c"}, {}},
      {{"B", "a"}, {"\xc3\xa9", "A"}, {"B", "a"}, {"A", "\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    auto diff = pkg::ArrayDiff(c.before, c.after);
    EXPECT_EQ(diff.Removed, c.removed);
    EXPECT_EQ(diff.Added, c.added);
  }
}

}  // namespace
}  // namespace vqctl::cmd
