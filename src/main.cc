// Process entry: everything happens in Execute.
#include "cmd/root.h"

int main(int argc, char** argv) {
  return vqctl::cmd::Execute(argc, argv);
}
