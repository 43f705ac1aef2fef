// Manual pages from the command tree. Texts keep the line breaks their authors chose for the help
// screen, since some of them are tables and lists that filling would run together.
#include "manpages/manpages.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ranges>
#include <sstream>

#include <fmt/format.h>

#include "cmd/root.h"

namespace vqctl::manpages {
namespace {

// Turns a tree of commands into manual pages in roff, held in memory until they are written to a
// directory. RenderPages walks from the root down, and for each command RenderPage passes one
// stream through the append functions, whose call order is the section order of the page. Text
// from the commands goes through RoffLine, directly or by way of bold, italic, quotedArgument or
// appendLines, so roff requests come only from the literals here. The tree of NewDocumentedTree is
// built with a node checker that answers false to both questions, whatever machine runs it.
class UserNode : public pkg::InClusterNodeChecker {
 public:
  bool CheckInClusterNode() override { return false; }
  bool CheckSingleNodeCluster() override { return false; }
};

// Appends `codePoint` as groff's named Unicode character.
void appendCodePoint(std::string& out, uint32_t codePoint) {
  // At least four hexadecimal digits, padded with zeros: é, code point 0xE9, becomes \[u00E9].
  out += fmt::format("\\[u{:04X}]", codePoint);
}

// Decodes the UTF-8 sequence at `pos` and advances past it; a malformed one yields U+FFFD and
// advances by one byte.
uint32_t decodeUtf8(std::string_view text, size_t& pos) {
  constexpr uint32_t kReplacement = 0xFFFD;
  const auto lead = static_cast<unsigned char>(text[pos]);
  // The ranges leave out 0x80 to 0xC1 and 0xF5 upwards, which cannot start a valid sequence. ASCII
  // also gets 0 here, so callers pass only positions with a byte of 0x80 or more.
  const size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                                                      : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  // The mask keeps the payload bits of the lead byte. For the euro sign, E2 82 AC, length is 3 and
  // the mask 0x0F: 2, then 2 * 64 + 2 = 130, then 130 * 64 + 0x2C = 0x20AC.
  uint32_t codePoint = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 would decode
  // to 0, below 0x800, and is refused as overlong, as are surrogates and values past 0x10FFFF.
  const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < shortest[length] || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return codePoint;
}

// The closing \fR selects the roman font rather than the previous one, so these font wrappers are
// not meant to be nested.
std::string bold(std::string_view text) {
  return "\\fB" + RoffLine(text) + "\\fR";
}

std::string italic(std::string_view text) {
  return "\\fI" + RoffLine(text) + "\\fR";
}

// A macro argument in double quotes, which roff cannot escape with a backslash.
std::string quotedArgument(std::string_view text) {
  // Escaping comes first: a \(dq put in before RoffLine would have its own backslash turned into
  // \e and show up as text.
  std::string escaped = RoffLine(text);
  std::string out;
  for (char c : escaped)
    out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return "\"" + out + "\"";
}

// The views point into `text`, which has to outlive them. An empty line between two breaks is kept
// as an empty view.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : std::views::split(text, '\n'))
    lines.emplace_back(line.begin(), line.end());
  return lines;
}

bool isBlank(std::string_view line) {
  return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t'; });
}

// The lines of `text` without the indentation they all share and without blank lines around
// them.
std::vector<std::string_view> dedentedLines(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(text);
  while (!lines.empty() && isBlank(lines.front()))
    lines.erase(lines.begin());
  while (!lines.empty() && isBlank(lines.back()))
    lines.pop_back();
  // Tabs and spaces count as one character each. With indents of 2 and 4, common is 2 and the
  // second line keeps 2. Blank lines do not take part, or an empty one would bring the minimum to
  // 0.
  size_t common = std::string_view::npos;
  for (std::string_view line : lines) {
    if (!isBlank(line))
      common = std::min(common, line.find_first_not_of(" \t"));
  }
  for (std::string_view& line : lines)
    line = isBlank(line) ? std::string_view() : line.substr(common);
  return lines;
}

// Two spaces in a row after the first other character mark a table row: "  a  b" has columns, "  a
// b" is only indented.
bool hasColumns(std::string_view line) {
  return line.find("  ", line.find_first_not_of(' ')) != std::string_view::npos;
}

// Whether `next` goes on with the sentence that `line` breaks off, so that the two may be filled
// as one: a lower-case start after no closing punctuation, and no columns or indentation.
bool continuesSentence(std::string_view line, std::string_view next) {
  // Both lines must be non-empty, since back() and front() are taken unchecked; appendLines sees
  // to that.
  return !std::string_view(".:!?").contains(line.back()) &&
         std::islower(static_cast<unsigned char>(next.front())) && !hasColumns(line) &&
         !hasColumns(next);
}

// Each line of `text` as a line of the page, except that a sentence broken over two lines is
// filled; blank lines become vertical space. `fill` is false inside a no-fill block, where every
// line stands as it is.
void appendLines(std::ostringstream& page, std::string_view text, bool fill) {
  std::string_view previous;
  for (std::string_view line : dedentedLines(text)) {
    if (line.empty()) {
      page << ".sp\n";
    } else {
      // No break is needed on the first line or after a blank one, where the heading, tag or .sp
      // has already ended the output line. Thus "Shows the jobs of" and "the session." are filled
      // together, while "Shows the jobs." and "Needs a server." get .br between them.
      if (fill && !previous.empty() && !continuesSentence(previous, line))
        page << ".br\n";
      page << RoffLine(line) << "\n";
    }
    previous = line;
  }
}

// A hyphen inside a word, as in "read-only", follows a letter and so starts no flag; nor does a
// lone "-".
bool startsFlag(std::string_view rest, size_t pos) {
  const bool atWordStart = pos == 0 || std::string_view(" [(|{").contains(rest[pos - 1]);
  return atWordStart && rest[pos] == '-' && pos + 1 < rest.size() &&
         (std::isalnum(static_cast<unsigned char>(rest[pos + 1])) || rest[pos + 1] == '-');
}

// The words after the command's path in its usage line, with the flags they name in bold.
std::string usageArguments(std::string_view rest) {
  std::string out;
  size_t plain = 0;
  for (size_t pos = 0; pos < rest.size(); ++pos) {
    if (!startsFlag(rest, pos))
      continue;
    // The name ends at a delimiter, which stays in the plain text: "[--output=json]" gets only
    // "--output" in bold. Setting pos to end and letting the loop step on passes over that
    // delimiter.
    size_t end = rest.find_first_of(" ])|}=", pos);
    end = end == std::string_view::npos ? rest.size() : end;
    out += RoffLine(rest.substr(plain, pos - plain)) + bold(rest.substr(pos, end - pos));
    plain = pos = end;
  }
  return out + RoffLine(rest.substr(plain));
}

void appendSynopsis(std::ostringstream& page, cli::Command& command) {
  page << ".SH SYNOPSIS\n";
  const std::string path = command.CommandPath();
  if (command.Runnable()) {
    const std::string useLine = command.UseLine();
    // The path is cut off by its length, so the usage line has to begin with exactly the command's
    // path. useLine is a named variable because the view points into it.
    page << bold(path) << usageArguments(std::string_view(useLine).substr(path.size())) << "\n";
  }
  if (!command.VisibleCommands().empty()) {
    if (command.Runnable())
      page << ".br\n";
    page << bold(path) << " [" << italic("command") << "]\n";
  }
}

void appendDescription(std::ostringstream& page, const cli::Command& command) {
  // The one-line summary stands in when there is no long text; with neither, the section is left
  // out.
  const std::string& about = command.Long.empty() ? command.Short : command.Long;
  if (isBlank(about))
    return;
  page << ".SH DESCRIPTION\n";
  appendLines(page, about, true);
}

// An empty list writes nothing, not even the heading, so callers need not check first.
void appendCommandList(std::ostringstream& page, const std::string& title,
                       const std::vector<const cli::Command*>& commands) {
  if (commands.empty())
    return;
  page << ".SH " << title << "\n";
  for (const cli::Command* child : commands)
    page << ".TP\n" << bold(child->Name()) << "\n" << RoffLine(child->Short) << "\n";
}

// The children help lists, then those it hides.
void appendCommands(std::ostringstream& page, const cli::Command& command) {
  appendCommandList(page, "COMMANDS", command.VisibleCommands());
  std::vector<const cli::Command*> hidden;
  for (const cli::Command* child : DocumentedCommands(command)) {
    if (child->Hidden)
      hidden.push_back(child);
  }
  appendCommandList(page, "COMMANDS HIDDEN FROM HELP", hidden);
}

void appendHiddenNote(std::ostringstream& page, const cli::Command& command) {
  if (!command.Hidden || !command.Parent())
    return;
  page << ".SH NOTES\nThis command is hidden from help: "
       << bold(command.Parent()->CommandPath() + " --help")
       << " does not list it. It works as this page describes.\n";
}

void appendToolSections(std::ostringstream& page, const std::vector<ToolSection>& sections) {
  for (const ToolSection& section : sections) {
    page << ".SH " << section.Title << "\n";
    if (!section.Intro.empty())
      appendLines(page, section.Intro, true);
    // Tag and text must each be a single input line, as .TP takes the next line for the tag and
    // what follows for the indented paragraph.
    for (const auto& [tag, text] : section.Entries)
      page << ".TP\n" << bold(tag) << "\n" << RoffLine(text) << "\n";
    if (!section.Example.empty()) {
      page << ".PP\n.nf\n.RS 4\n";
      appendLines(page, section.Example, false);
      // Closes the indent and the no-fill mode opened above; left open, they would carry on into
      // the text that follows.
      page << ".RE\n.fi\n";
    }
    if (!section.Outro.empty())
      page << ".PP\n" << RoffLine(section.Outro) << "\n";
  }
}

// A flag with shorthand n, name "namespace" and type "string" is shown as "-n, --namespace
// string"; a zero shorthand or an empty type drops its part.
std::string flagTag(const cli::Flag& flag) {
  std::string tag;
  if (flag.Shorthand)
    tag += bold(std::string("-") + flag.Shorthand) + ", ";
  tag += bold("--" + flag.Name);
  if (!flag.TypeName.empty())
    tag += " " + italic(flag.TypeName);
  return tag;
}

void appendFlags(std::ostringstream& page, const std::string& title,
                 const std::vector<cli::Flag*>& flags) {
  if (flags.empty())
    return;
  page << ".SH " << title << "\n";
  for (const cli::Flag* flag : flags) {
    page << ".TP\n" << flagTag(*flag) << "\n";
    appendLines(page, cli::FlagHelp(*flag), true);
  }
}

void appendExamples(std::ostringstream& page, const cli::Command& command) {
  if (isBlank(command.Example))
    return;
  page << ".SH EXAMPLES\n.nf\n.RS 4\n";
  appendLines(page, command.Example, false);
  page << ".RE\n.fi\n";
}

std::string pageName(const cli::Command& command) {
  std::string name = PageFileName(command);
  // Cuts off the ".1" that PageFileName has just appended, so the name is never too short for it.
  return name.substr(0, name.size() - 2);
}

void appendSeeAlso(std::ostringstream& page, const cli::Command& command) {
  std::vector<std::string> refs;
  if (command.Parent())
    refs.push_back(bold(pageName(*command.Parent())) + "(1)");
  // Hidden children are referred to as well, because they have pages of their own.
  for (const cli::Command* child : DocumentedCommands(command))
    refs.push_back(bold(pageName(*child)) + "(1)");
  if (refs.empty())
    return;
  page << ".SH SEE ALSO\n" << fmt::format("{}", fmt::join(refs, ",\n")) << "\n";
}

void collectPages(cli::Command& command, const PageHeader& header, std::vector<Page>& pages) {
  pages.push_back(RenderPage(command, header));
  // Depth first, in name order: a command, its first child with all below it, then the next child.
  for (cli::Command* child : DocumentedCommands(command))
    collectPages(*child, header, pages);
}

}  // namespace

std::unique_ptr<DocumentedTree> NewDocumentedTree() {
  auto tree = std::make_unique<DocumentedTree>();
  // The checker has to be in Ctx before the next line builds the commands from it. Root is
  // declared after Ctx in the struct and is therefore destroyed before it.
  tree->Ctx.InClusterNodeChecker = std::make_shared<UserNode>();
  tree->Root = cmd::NewVqCtlCmd(tree->Ctx);
  return tree;
}

// The pointers still belong to `command` and are valid only while it keeps those children. Sorting
// by name makes the page order independent of the order of registration.
std::vector<cli::Command*> DocumentedCommands(const cli::Command& command) {
  std::vector<cli::Command*> documented;
  for (const auto& child : command.Commands()) {
    if (!child->Name().empty())
      documented.push_back(child.get());
  }
  std::ranges::sort(documented, {}, &cli::Command::Name);
  return documented;
}

std::string PageFileName(const cli::Command& command) {
  std::string name = command.CommandPath();
  std::ranges::replace(name, ' ', '-');
  return name + ".1";
}

std::string RoffLine(std::string_view line) {
  std::string out;
  // \& prints nothing, but keeps a leading dot or quote from being read as the start of a request.
  if (line.starts_with('.') || line.starts_with('\''))
    out += "\\&";
  for (size_t pos = 0; pos < line.size();) {
    const char c = line[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      appendCodePoint(out, decodeUtf8(line, pos));
      continue;
    }
    ++pos;
    // Control characters other than tab are dropped, line breaks included: text of several lines
    // must go through appendLines, or the words around a break run together.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if (c == '\t' || static_cast<unsigned char>(c) >= 0x20)
      out += c;
  }
  return out;
}

Page RenderPage(cli::Command& command, const PageHeader& header) {
  std::string title = pageName(command);
  std::ranges::transform(title, title.begin(), [](char c) { return std::toupper(c); });
  std::ostringstream page;
  page << ".TH " << quotedArgument(title) << " 1 " << quotedArgument(header.Date) << " "
       << quotedArgument(header.Source) << " " << quotedArgument("vqctl Manual") << "\n";
  // Command and flag names must not be hyphenated or stretched.
  page << ".nh\n.ad l\n";
  // Name, escaped hyphen and summary on one line is the form that whatis and apropos index.
  page << ".SH NAME\n" << RoffLine(pageName(command)) << " \\- " << RoffLine(command.Short) << "\n";
  appendSynopsis(page, command);
  appendDescription(page, command);
  // Only the root has no parent, so the tool's own sections appear on its page alone.
  const bool isTool = command.Parent() == nullptr;
  if (isTool)
    appendToolSections(page, SectionsAfterDescription());
  appendCommands(page, command);
  appendFlags(page, "OPTIONS", command.VisibleFlags(false));
  appendFlags(page, "OPTIONS INHERITED FROM PARENT COMMANDS", command.VisibleFlags(true));
  if (isTool)
    appendToolSections(page, SectionsAfterOptions());
  appendExamples(page, command);
  appendHiddenNote(page, command);
  appendSeeAlso(page, command);
  return {PageFileName(command), page.str()};
}

std::vector<Page> RenderPages(cli::Command& root, const PageHeader& header) {
  std::vector<Page> pages;
  collectPages(root, header, pages);
  return pages;
}

// Stops at the first failure and leaves the pages already written in place. An existing directory
// is no error, and files of the same name are replaced.
Status WritePages(const std::vector<Page>& pages, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return Failf("cannot create {}: {}", dir.string(), ec.message());
  for (const Page& page : pages) {
    const auto path = dir / page.FileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page.Text;
    // Closing flushes the buffer, so the check below also catches an error that shows up only
    // then, such as a full disk; a failed open is caught there too.
    out.close();
    if (!out)
      return Failf("cannot write {}", path.string());
  }
  return {};
}

}  // namespace vqctl::manpages
