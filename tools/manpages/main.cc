// vqctl-manpages: writes the manual pages of vqctl's command tree into a directory.
#include <iostream>

#include "manpages/manpages.h"
#include "pkg/version.h"

// Renders the page of each documented command under one header and writes them into the directory
// argv[1]; exits 2 on a wrong argument count and 1 when writing fails.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "Usage: vqctl-manpages OUTPUT_DIR [DATE]\n";
    return 2;
  }
  using namespace vqctl;
  auto tree = manpages::NewDocumentedTree();
  // Without DATE the field stays empty, so the output doesn't vary with the day.
  const manpages::PageHeader header{.Date = argc == 3 ? argv[2] : "",
                                    .Source = std::string("vqctl ") + pkg::SemanticVersion};
  if (auto st = manpages::WritePages(manpages::RenderPages(*tree->Root, header), argv[1]); !st) {
    std::cerr << "Error: " << st.error().Message() << "\n";
    return 1;
  }
  return 0;
}
