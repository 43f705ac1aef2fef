// Linked into vqctl and the devserver: the number of cores gRPC sizes itself for.
//
// gRPC starts a thread of its event engine's pool per core at its first channel or server,
// shards its timers and statistics by core, and joins those threads again at the end. A vqctl
// run makes a few calls one after the other on one connection, driven on the calling thread; on
// a machine of many cores, starting and joining the pool's threads outweighs a short command's
// calls (docs/performance.md, "Start-up", has the figures). The devserver answers the one client
// of a demo or a benchmark; with a pool thread per core, each page of a download was handed
// across more of them. Defining gRPC's two CPU queries here keeps the linker from taking gRPC's
// own from the static archive, and comes first in the lookup of the shared libraries, so gRPC
// sizes itself for two cores wherever it runs: the fewest its pool takes.
#include <grpc/support/cpu.h>
#include <sched.h>

namespace {
constexpr unsigned kCores = 2;
}  // namespace

extern "C" unsigned gpr_cpu_num_cores(void) {
  return kCores;
}

// gRPC indexes per-core tables with this, so it stays below the count above.
extern "C" unsigned gpr_cpu_current_cpu(void) {
  int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<unsigned>(cpu) % kCores;
}
