// Linked into the static vqctl binary only: the number of cores gRPC sizes itself for.
//
// gRPC starts a thread of its event engine's pool per core at its first channel, shards its
// timers and statistics by core, and joins those threads again when the channel goes. A vqctl
// run makes a few calls one after the other on one connection, and its calls are driven on the
// calling thread; on a 16-core machine the start and the join of the pool's threads took more of
// `vqctl types` than its two calls did. Defining gRPC's two CPU queries here keeps the linker from
// taking gRPC's own versions from the static archive, so gRPC sizes itself for two cores
// wherever it runs: the fewest its pool takes, and what a client of one server needs.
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
