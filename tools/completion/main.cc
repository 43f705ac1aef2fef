// vqctl-completion: writes the completion scripts of vqctl's command tree below a data directory,
// as a package installs them below /usr/share.
#include <iostream>

#include "completion/completion.h"
#include "manpages/manpages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: vqctl-completion DATA_DIR\n";
    return 2;
  }
  using namespace vqctl;
  auto tree = manpages::NewDocumentedTree();
  auto described = completion::DescribeTree(*tree->Root);
  if (!described) {
    std::cerr << "Error: " << described.error().Message() << "\n";
    return 1;
  }
  if (auto st = completion::WriteScripts(completion::Scripts(*described), argv[1]); !st) {
    std::cerr << "Error: " << st.error().Message() << "\n";
    return 1;
  }
  return 0;
}
