// The devserver's data set: a small cluster with jobs, sessions, systems, nodes, volumes,
// topology and log archives, served through the fake server's handlers.
#pragma once

#include <cstdint>
#include <string>

#include "support/fake_server.h"

namespace vqctl::devserver {

// The key prefix under which sessions carry their user labels.
inline constexpr const char* kSessionUserLabelPrefix = "labels.tervanix.io/";

struct SampleOptions {
  // 0 serves the built-in handful of jobs; N > 0 serves N generated jobs instead, streamed in
  // chunks of N/100 (for benchmarks).
  int jobs = 0;
  // 0 serves the sample sessions; N > 0 serves N generated sessions instead (for benchmarks).
  int sessions = 0;
  // 0 serves the sample maintenance workflows; N > 0 serves N generated ones instead, of one to
  // three jobs each (for benchmarks).
  int maintenance = 0;
  // 0 serves a small archive per log export; N > 0 adds a file of N MiB to it.
  int archiveMib = 0;
  // Page size of archive downloads in KiB; 0 picks 1 MiB pages for a large archive (--archive-mib)
  // and 32 KiB pages otherwise.
  int pageKib = 0;
  // Each archive page is answered after this many milliseconds, so that a download lasts long
  // enough to be interrupted (the demo's resumed download).
  int pageDelayMs = 0;
  // GetLogExport answers RUNNING this many times before COMPLETED.
  int exportRunningPolls = 2;
  // When set, the container paths of the NFS volumes lie below this directory, so that a user
  // node can be staged in a temporary directory (the demo's check-volumes).
  std::string volumeRoot;
};

// Installs the data set's handlers on the server; they keep the data (and its changes: labels,
// cancellations, sessions...) for the server's lifetime.
void InstallSampleData(testing::FakeClusterServer& server, const SampleOptions& options);

}  // namespace vqctl::devserver
