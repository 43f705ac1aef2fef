// The sample volumes as a staged user node sees them: `vqctl check-volumes` examines the
// container paths on the machine it runs on, so the demo stages them in a directory of its own.
#include "sample_cluster.h"

namespace vqctl::devserver {

void placeVolumesUnder(std::vector<json>& volumes, const std::string& root) {
  const std::string base = root.ends_with('/') ? root.substr(0, root.size() - 1) : root;
  for (auto& volume : volumes) {
    if (!volume.contains("nfs"))
      continue;
    auto& containerPath = volume["nfs"]["containerPath"];
    containerPath = base + containerPath.get<std::string>();
  }
}

}  // namespace vqctl::devserver
