// The manual pages against the command tree they are made from, and roff escaping.
#include "manpages/manpages.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "pkg/config.h"
#include "support/run.h"

namespace vqctl::manpages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the rendered manual pages against the command tree they come from. The fixture renders
// the real tree into a temporary directory, and its tests read pages back by command, cut out a
// section, undo the roff markup and compare what is left with the names, flags and children found
// in the tree. The last two tests need no files: they compare the escaping of single lines and the
// page of a small hand-made tree with fixed text. The header's fixed date and source keep the
// title line the same on every run.
const PageHeader kHeader{.Date = "2024-01-02", .Source = "vqctl 1.2.3"};

// The lines of `page` under the section heading `title`, up to the next heading.
std::vector<std::string> section(const std::string& page, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The whole heading line is compared, so asking for COMMANDS does not also pick up COMMANDS
    // HIDDEN FROM HELP. A heading that is absent leaves the result empty, which the tests use to
    // show that a page lacks a section.
    if (line.starts_with(".SH "))
      inside = line == ".SH " + title;
    else if (inside)
      lines.push_back(line);
  }
  return lines;
}

// Roff text as it reads: font changes dropped, escaped hyphens and backslashes restored.
std::string plain(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\\fB") || rest.starts_with("\\fI") || rest.starts_with("\\fR")) {
      // Two here and one from the loop skip the three characters of a font change, so "\fBrun\fR"
      // reads as "run". Escapes not handled here, such as \&, are copied as they stand.
      i += 2;
    } else if (rest.starts_with("\\-")) {
      out += '-';
      ++i;
    } else if (rest.starts_with("\\e")) {
      out += '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The words of a synopsis that name flags: "-x" or "--name" at the start or after a blank or one
// of "[(|{".
std::vector<std::string> flagWords(std::string_view text) {
  // The cast matters because isalnum is undefined for negative values, which a plain char above
  // 127 can have.
  auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto isFlagChar = [&](char c) { return isAlnum(c) || c == '!' || c == '_' || c == '-'; };
  auto opensFlag = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("[(|{").find(c) != std::string_view::npos;
  };
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    // Points at the first character of the name, after one dash or two.
    size_t nameStart = i + 1;
    if (nameStart < text.size() && text[nameStart] == '-')
      ++nameStart;
    // The order of the tests keeps the indexing in range: the character before is read only when i
    // is above 0, and the name only when nameStart lies inside the text. The dash in "a-b" is
    // passed over because a letter stands before it.
    if (text[i] != '-' || (i > 0 && !opensFlag(text[i - 1])) || nameStart >= text.size() ||
        !isAlnum(text[nameStart])) {
      ++i;
      continue;
    }
    size_t end = nameStart + 1;
    while (end < text.size() && isFlagChar(text[end]))
      ++end;
    // In "[-o format]" the dash is at 1 and the name at 2, so end stops at the blank at 3 and the
    // word is "-o". The scan then goes on from end, so dashes inside "--dry-run" start no word of
    // their own.
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// Every command with a name, hidden or not, parents first.
std::vector<cli::Command*> namedCommands(cli::Command& root) {
  std::vector<cli::Command*> commands;
  // A std::function rather than auto, because the lambda calls itself by name.
  std::function<void(cli::Command&)> visit = [&](cli::Command& command) {
    commands.push_back(&command);
    // A child without a name is skipped together with everything below it. The root itself is
    // taken without that test.
    for (const auto& child : command.Commands()) {
      if (!child->Name().empty())
        visit(*child);
    }
  };
  visit(root);
  return commands;
}

// The flags a command sees that help shows: its own and inherited ones, hidden ones left out.
std::vector<cli::Flag*> shownFlags(cli::Command& command) {
  auto flags = command.VisibleFlags(false);
  for (cli::Flag* flag : command.VisibleFlags(true))
    flags.push_back(flag);
  return flags;
}

bool shows(cli::Command& command, const std::string& flagWord) {
  const auto flags = shownFlags(command);
  // The long form is compared with its two dashes and the short one with its single dash, so
  // "-fast" does not pass for "--fast". A shorthand of zero means the flag has none and must not
  // be compared.
  return std::ranges::any_of(flags, [&](const cli::Flag* flag) {
    return flagWord == "--" + flag->Name ||
           (flag->Shorthand && flagWord == std::string("-") + flag->Shorthand);
  });
}

// GoogleTest builds a new fixture for each test, so each one gets its own tree and its own
// directory, filled before its body runs. Tests therefore cannot see pages left by one another.
class ToolPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, which would otherwise read pages
    // that were not written.
    ASSERT_TRUE(WritePages(RenderPages(*tree_->Root, kHeader), dir_.Path()));
  }

  // Finds the page by the name that PageFileName gives the command, so tests ask by command and
  // not by path.
  std::string page(const cli::Command& command) { return dir_.Read(PageFileName(command)); }

  std::unique_ptr<DocumentedTree> tree_ = NewDocumentedTree();
  testing::TempDir dir_;
};

TEST_F(ToolPagesTest, EveryCommandHasItsPageAndHiddenOnesSaySo) {
  std::set<std::string> expected;
  for (cli::Command* command : namedCommands(*tree_->Root))
    expected.insert(PageFileName(*command));
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    written.insert(entry.path().filename().string());
  // Comparing whole sets catches a command without a page as well as a file that belongs to no
  // command.
  EXPECT_EQ(written, expected);
  // The expected names above come from PageFileName itself; these two are spelled out to pin the
  // form, the command path joined by hyphens and ending in .1.
  EXPECT_TRUE(written.contains("vqctl.1"));
  EXPECT_TRUE(written.contains("vqctl-session-update.1"));

  // The configuration editing commands are hidden from help, yet each has its page, listed on
  // the page of config apart from the command that help shows.
  cli::Command& config = *tree_->Root->FindChild("config");
  const std::string configPage = page(config);
  const auto listedHidden = section(configPage, "COMMANDS HIDDEN FROM HELP");
  std::vector<std::string> hiddenNames;
  for (const auto& child : config.Commands()) {
    const std::string text = page(*child);
    if (!child->Hidden) {
      // The section holds raw roff, so the name has to be escaped before the search: set-cluster
      // would appear as \fBset\-cluster\fR.
      EXPECT_THAT(section(configPage, "COMMANDS"),
                  ::testing::Contains("\\fB" + RoffLine(child->Name()) + "\\fR"));
      EXPECT_THAT(section(text, "NOTES"), ::testing::IsEmpty()) << child->Name();
      continue;
    }
    hiddenNames.push_back(child->Name());
    EXPECT_THAT(listedHidden, ::testing::Contains("\\fB" + RoffLine(child->Name()) + "\\fR"));
    // The note may be spread over several lines and has escaped hyphens, so the lines are joined
    // with blanks and made plain before the sentence is looked for.
    EXPECT_THAT(plain(fmt::format("{}", fmt::join(section(text, "NOTES"), " "))),
                HasSubstr("hidden from help: vqctl config --help does not list it"))
        << child->Name();
  }
  // Spelled out so that hiding or showing another child of config has to be a deliberate change
  // here. The order in the tree does not matter.
  EXPECT_THAT(hiddenNames,
              ::testing::UnorderedElementsAre("set-cluster", "delete-cluster", "use-cluster",
                                              "use-context", "set-context", "delete-context"));
}

// The tool's page says what no help text does: how to start, the exit status, the environment
// and the files, in the order manual pages keep.
TEST_F(ToolPagesTest, ToolPageHasItsOwnSections) {
  const std::string text = page(*tree_->Root);
  std::vector<std::string> titles;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH "))
      titles.push_back(line.substr(4));
  }
  // ElementsAre fixes the order as well as the set, so a new section of the tool's page needs its
  // place in this list.
  EXPECT_THAT(titles, ::testing::ElementsAre("NAME", "SYNOPSIS", "DESCRIPTION", "GETTING STARTED",
                                             "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                                             "FILES", "SEE ALSO"));
  // In a tagged paragraph the line after .TP is the tag. Writing the bound as i + 1 < size keeps a
  // final .TP from reading past the end and works for an empty section, where size - 1 would wrap
  // around.
  auto tags = [&](const std::string& title) {
    std::vector<std::string> found;
    const auto lines = section(text, title);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == ".TP")
        found.push_back(plain(lines[i + 1]));
    }
    return found;
  };
  EXPECT_THAT(tags("EXIT STATUS"), ::testing::ElementsAre("0", "1", "128 + n"));
  // Variables and files may be added without touching this test; the exit statuses above must
  // match in full.
  EXPECT_THAT(tags("ENVIRONMENT"), ::testing::IsSupersetOf(std::vector<std::string>{
                                       "VQAUTH_TOKEN", "HOME", "TZ", "PATH"}));
  EXPECT_THAT(tags("FILES"), ::testing::IsSupersetOf(std::vector<std::string>{
                                 pkg::kDefaultConfigPath, "/opt/tervanix/cluster/cluster.yaml",
                                 "/usr/local/bin/get-tervanix-token"}));
  const std::string started =
      plain(fmt::format("{}", fmt::join(section(text, "GETTING STARTED"), "\n")));
  for (const char* step :
       {"vqctl config set-cluster prod --server", "vqctl config use-cluster prod", "vqctl types"})
    EXPECT_THAT(started, HasSubstr(step));
  // A command's page has none of them.
  const std::string session = page(*tree_->Root->FindChild("session"));
  for (const char* title : {"GETTING STARTED", "EXIT STATUS", "ENVIRONMENT", "FILES"})
    EXPECT_THAT(section(session, title), ::testing::IsEmpty()) << title;
}

TEST_F(ToolPagesTest, SynopsisNamesTheCommandAndOnlyFlagsItShows) {
  // The reader itself, on a line of known flags.
  ASSERT_EQ(flagWords("vqctl x [-o format] [--all|--dry-run] a-b (-9)"),
            (std::vector<std::string>{"-o", "--all", "--dry-run", "-9"}));
  for (cli::Command* command : namedCommands(*tree_->Root)) {
    const auto synopsis = section(page(*command), "SYNOPSIS");
    ASSERT_FALSE(synopsis.empty()) << command->CommandPath();
    // Only the first synopsis line has to start with the command path, while flags are checked on
    // every line.
    EXPECT_THAT(plain(synopsis.front()), ::testing::StartsWith(command->CommandPath()));
    for (const std::string& line : synopsis) {
      for (const std::string& word : flagWords(plain(line)))
        EXPECT_TRUE(shows(*command, word)) << command->CommandPath() << ": " << word;
    }
  }
}

TEST_F(ToolPagesTest, OptionsAreTheShownFlagsAndHiddenFlagsAppearNowhere) {
  cli::Flag* verbose = tree_->Root->PersistentFlags().Lookup("verbose");
  // These two make sure that the search below looks for a flag that exists and is hidden;
  // otherwise its absence from the pages would prove nothing.
  ASSERT_NE(verbose, nullptr);
  ASSERT_TRUE(verbose->Hidden);
  for (cli::Command* command : namedCommands(*tree_->Root)) {
    const std::string text = page(*command);
    // Pages escape their hyphens, so a search for the plain spelling would miss the flag.
    EXPECT_THAT(text, Not(HasSubstr("\\-\\-verbose"))) << command->CommandPath();
    // The second member of each pair is passed to VisibleFlags: false for the command's own flags,
    // true for the inherited ones.
    for (const auto& [title, inherited] :
         {std::pair{"OPTIONS", false}, {"OPTIONS INHERITED FROM PARENT COMMANDS", true}}) {
      std::vector<std::string> listed;
      const auto lines = section(text, title);
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP")
          listed.push_back(plain(lines[i + 1]));
      }
      std::vector<std::string> shown;
      for (const cli::Flag* flag : command->VisibleFlags(inherited)) {
        // Rebuilds the tag as it reads without markup: "-f, --fast" for a switch, whose type name
        // is empty, and "--level string" for a flag that takes a value.
        shown.push_back((flag->Shorthand ? std::string("-") + flag->Shorthand + ", " : "") + "--" +
                        flag->Name + (flag->TypeName.empty() ? "" : " " + flag->TypeName));
      }
      // Compared as lists, so the page must also keep the order of VisibleFlags.
      EXPECT_EQ(listed, shown) << command->CommandPath() << " " << title;
    }
  }
}

TEST_F(ToolPagesTest, SeeAlsoLinksEachParentAndChildBothWays) {
  for (cli::Command* command : namedCommands(*tree_->Root)) {
    // The root has no parent to link with, and the parent is dereferenced below.
    if (command->Parent() == nullptr)
      continue;
    auto link = [](const cli::Command& to) {
      std::string name = PageFileName(to);
      // Replaces the file suffix with the section in brackets: "vqctl-session.1" becomes
      // "vqctl-session(1)".
      return name.substr(0, name.size() - 2) + "(1)";
    };
    const auto childRefs = section(page(*command), "SEE ALSO");
    const auto parentRefs = section(page(*command->Parent()), "SEE ALSO");
    EXPECT_THAT(plain(fmt::format("{}", fmt::join(childRefs, " "))),
                HasSubstr(link(*command->Parent())))
        << command->CommandPath();
    EXPECT_THAT(plain(fmt::format("{}", fmt::join(parentRefs, " "))), HasSubstr(link(*command)))
        << command->CommandPath();
  }
}

TEST(RoffLineTest, EscapesWhatRoffWouldInterpret) {
  struct Case {
    std::string line;
    std::string roff;
  };
  // A dot or quote is guarded by \& only at the start of a line, where roff would read a request.
  // Characters beyond ASCII become \[uXXXX] with at least four digits, and each undecodable byte
  // gives one uFFFD, so the cut sequence e2 86 gives two. The bell and the carriage return are
  // dropped, while the tab stays.
  const Case cases[] = {
      {"plain words", "plain words"},
      {".SH looks like a request", "\\&.SH looks like a request"},
      {"'br too", "\\&'br too"},
      {"a.b 'c' stays", "a.b 'c' stays"},
      {"C:\\dir \\fB", "C:\\edir \\efB"},
      {"--output -o a-b", "\\-\\-output \\-o a\\-b"},
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80", "caf\\[u00E9] \\[u2192] \\[u1F600]"},
      {"bad \xff end", "bad \\[uFFFD] end"},
      {"cut \xe2\x86", "cut \\[uFFFD]\\[uFFFD]"},
      {"overlong \xc0\xaf", "overlong \\[uFFFD]\\[uFFFD]"},
      {"surrogate \xed\xa0\x80", "surrogate \\[uFFFD]\\[uFFFD]\\[uFFFD]"},
      {"no lead \xf8\x88\x80\x80", "no lead \\[uFFFD]\\[uFFFD]\\[uFFFD]\\[uFFFD]"},
      {"bell\a and\rreturn\ttab", "bell andreturn\ttab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoffLine(c.line), c.roff) << c.line;
}

// tool (persistent --level)
//   run ARGS [--fast]  -f/--fast, hidden --secret, a hidden child and a visible one
TEST(RenderPageTest, TextsKeepTheirLinesHiddenFlagsStayOutHiddenChildrenAreListedApart) {
  cli::Command root("tool", "The tool");
  std::string level;
  root.PersistentFlags().String(&level, "level", 0, "", "how loud");
  auto& run = root.AddCommand(std::make_unique<cli::Command>("run ARGS [--fast]", "Run it"));
  run.RunE = [](cli::Command&, const cli::Args&) -> Status { return {}; };
  // Holds each kind of line the description must tell apart: a sentence wrapped over two lines, a
  // line starting with a dot, columns aligned by blanks, an empty line and a backslash.
  run.Long = cli::Indent(
      "Runs the thing. A sentence that goes\n"
      "on over a line.\n"
      ".starts with a dot\n"
      "Columns:\n"
      "name:    what\n"
      "\n"
      "Last \\ paragraph.");
  run.Example = cli::Indent("tool run a --fast\n\n# second\ntool run b");
  bool fast = false;
  run.Flags().Bool(&fast, "fast", 'f', false, "go fast");
  // Both flags can share one variable because this test only renders the page and parses no
  // arguments.
  run.Flags().Bool(&fast, "secret", 0, false, "not for users").Hidden = true;
  run.AddCommand(std::make_unique<cli::Command>("ghost", "hidden child")).Hidden = true;
  run.AddCommand(std::make_unique<cli::Command>("shown", "visible child"));

  const Page page = RenderPage(run, kHeader);
  EXPECT_EQ(page.FileName, "tool-run.1");
  EXPECT_THAT(page.Text, HasSubstr(".TH \"TOOL\\-RUN\" 1 \"2024\\-01\\-02\" \"vqctl 1.2.3\""));
  EXPECT_THAT(page.Text, HasSubstr(".SH NAME\ntool\\-run \\- Run it\n"));
  // The command path and the flag named in the usage text are bold, ARGS is not, and "[flags]"
  // appears although the usage text does not contain it.
  EXPECT_THAT(page.Text,
              HasSubstr(".SH SYNOPSIS\n\\fBtool run\\fR ARGS [\\fB\\-\\-fast\\fR] [flags]\n"));
  // A broken sentence is filled; every other line break stays.
  EXPECT_THAT(page.Text, HasSubstr(".SH DESCRIPTION\n"
                                   "Runs the thing. A sentence that goes\n"
                                   "on over a line.\n"
                                   ".br\n"
                                   "\\&.starts with a dot\n"
                                   ".br\n"
                                   "Columns:\n"
                                   ".br\n"
                                   "name:    what\n"
                                   ".sp\n"
                                   "Last \\e paragraph.\n"));
  EXPECT_THAT(page.Text,
              HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-f\\fR, \\fB\\-\\-fast\\fR\ngo fast\n"));
  EXPECT_THAT(page.Text, HasSubstr(".SH OPTIONS INHERITED FROM PARENT COMMANDS\n.TP\n"
                                   "\\fB\\-\\-level\\fR \\fIstring\\fR\nhow loud\n"));
  EXPECT_THAT(page.Text, HasSubstr(".SH EXAMPLES\n.nf\n.RS 4\ntool run a \\-\\-fast\n.sp\n"
                                   "# second\ntool run b\n.RE\n.fi\n"));
  // The parent comes first, then the children, and the hidden child is linked like the visible
  // one.
  EXPECT_THAT(page.Text,
              HasSubstr(".SH SEE ALSO\n\\fBtool\\fR(1),\n\\fBtool\\-run\\-ghost\\fR(1),\n"
                        "\\fBtool\\-run\\-shown\\fR(1)\n"));
  EXPECT_THAT(page.Text, Not(HasSubstr("secret")));
  // Help lists the visible child only; the hidden one is listed apart, as hidden.
  EXPECT_THAT(page.Text,
              HasSubstr(".SH COMMANDS\n.TP\n\\fBshown\\fR\nvisible child\n"
                        ".SH COMMANDS HIDDEN FROM HELP\n.TP\n\\fBghost\\fR\nhidden child\n"));
  const Page ghost = RenderPage(*run.FindChild("ghost"), kHeader);
  EXPECT_THAT(ghost.Text, HasSubstr(".SH NOTES\nThis command is hidden from help: "
                                    "\\fBtool run \\-\\-help\\fR does not list it."));
  EXPECT_THAT(page.Text, Not(HasSubstr(".SH NOTES")));
}

}  // namespace
}  // namespace vqctl::manpages
