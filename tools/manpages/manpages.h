// Manual pages in roff, one per visible command of a command tree, taken from the same texts and
// flags as the tree's help.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/cmd_ctx.h"
#include "pkg/error.h"

namespace vqctl::manpages {

struct Page {
  std::string FileName;  // "vqctl-session-update.1"
  std::string Text;
};

// What the title line says besides the command: the date and the program with its version.
struct PageHeader {
  std::string Date;
  std::string Source;
};

// The tool's own tree, built as on a user node so that the pages do not depend on the machine
// that builds them.
struct DocumentedTree {
  cmd::CmdCtx Ctx;
  std::unique_ptr<cli::Command> Root;
};
std::unique_ptr<DocumentedTree> NewDocumentedTree();

// The children of `command` that have a page, by name: those help lists and those it hides (the
// configuration editing commands, which every installation uses). Nameless ones have none.
std::vector<cli::Command*> DocumentedCommands(const cli::Command& command);

// "vqctl session update" is documented in "vqctl-session-update.1".
std::string PageFileName(const cli::Command& command);

// One line of text as roff input: backslashes and hyphens escaped, a leading control character
// made literal, characters outside ASCII written as named code points.
std::string RoffLine(std::string_view line);

// A section of the tool's own page that no help text carries: a paragraph, tagged entries, lines
// shown as they are, and a closing paragraph, each of them possibly empty.
struct ToolSection {
  std::string Title;
  std::string Intro;
  std::vector<std::pair<std::string, std::string>> Entries;  // tag (in bold), text
  std::string Example;
  std::string Outro;
};
// The tool's own sections: those after the description and those after the options.
std::vector<ToolSection> SectionsAfterDescription();
std::vector<ToolSection> SectionsAfterOptions();

Page RenderPage(cli::Command& command, const PageHeader& header);
// The pages of `root` and of every documented command below it, parents first.
std::vector<Page> RenderPages(cli::Command& root, const PageHeader& header);
Status WritePages(const std::vector<Page>& pages, const std::filesystem::path& dir);

}  // namespace vqctl::manpages
