// vqctl-devserver: the fake cluster server with a sample data set, for trying the tool, the demo
// and benchmarks. Prints "listening on HOST:PORT" once it serves, and stops on SIGINT/SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>
#include <CLI/CLI.hpp>

#include "sample_data.h"
#include "support/fake_server.h"

namespace {

// Turns the command line into server options and a sample data set, serves them over gRPC and
// blocks until a stop signal arrives. The sample sizes parsed into Flags go to InstallSampleData
// as they are, while the address and the text of the TLS files go into FakeServerOptions. The
// order in main matters: signals are blocked before the server exists, and handlers are installed
// before the port is announced, first in the port file and then on stdout. Setup failures after
// parsing end in fail, which gives exit code 1.
struct Flags {
  std::string listen = "127.0.0.1:0";
  std::string portFile;
  std::string tlsCert;
  std::string tlsKey;
  vqctl::devserver::SampleOptions sample;
};

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  // An empty file still counts as read: inserting no characters sets failbit on text, not on in,
  // so out becomes empty and the result is true.
  text << in.rdbuf();
  out = text.str();
  return static_cast<bool>(in) || in.eof();
}

// Written beside the target and renamed, so a script polling the file never reads half a line.
bool writePortFile(const std::string& path, int port) {
  std::string partial = path + ".tmp";
  {
    // The inner scope closes the stream before the rename, and the explicit flush brings a write
    // error to light while the target is still untouched.
    std::ofstream out(partial, std::ios::trunc);
    out << port << "\n";
    if (!out.flush())
      return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

std::string listenHost(const std::string& listen) {
  auto colon = listen.rfind(':');
  return colon == std::string::npos ? listen : listen.substr(0, colon);
}

int fail(const std::string& message) {
  std::cerr << "Error: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  CLI::App app{"Fake cluster server with a sample data set, for trying vqctl."};
  app.add_option("--listen", flags.listen, "Address to listen on; port 0 picks a free port")
      ->capture_default_str();
  app.add_option("--port-file", flags.portFile, "Write the chosen port to this file");
  app.add_option("--tls-cert", flags.tlsCert, "Serve TLS with this certificate chain (PEM file)");
  app.add_option("--tls-key", flags.tlsKey, "Private key of --tls-cert (PEM file)");
  app.add_option("--jobs", flags.sample.jobs,
                 "Serve N generated jobs instead of the sample ones (chunks of N/100)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--sessions", flags.sample.sessions,
                 "Serve N generated sessions instead of the sample ones")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--maintenance", flags.sample.maintenance,
                 "Serve N generated maintenance workflows instead of the sample ones")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--archive-mib", flags.sample.archiveMib,
                 "Add a file of N MiB to every log archive")
      ->check(CLI::Range(0, 4000));
  // The client refuses messages over 10 MiB, so a page stays at 8 MiB at most.
  app.add_option("--page-kib", flags.sample.pageKib,
                 "Serve archive downloads in pages of N KiB (default: 1024 with --archive-mib, "
                 "else 32)")
      ->check(CLI::Range(1, 8192));
  app.add_option("--page-delay-ms", flags.sample.pageDelayMs,
                 "Wait N milliseconds before serving each archive page")
      ->check(CLI::Range(0, 60000));
  app.add_option("--export-polls", flags.sample.exportRunningPolls,
                 "How many times a log export reports RUNNING before COMPLETED")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--volume-root", flags.sample.volumeRoot,
                 "Put the container paths of the NFS volumes below this directory");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for --help also arrives here as a ParseError; exit prints the help or the error
    // and returns the matching code, 0 for help.
    return app.exit(e);
  }
  // True when exactly one of the two is set, so past this check a non-empty tlsCert implies a
  // non-empty tlsKey.
  if (flags.tlsCert.empty() != flags.tlsKey.empty()) {
    return fail("--tls-cert and --tls-key go together");
  }

  vqctl::testing::FakeServerOptions options;
  options.listen = flags.listen;
  options.rawReplies = true;  // large archive pages and lists go out without a copy
  if (!flags.tlsCert.empty()) {
    if (!readFile(flags.tlsCert, options.tlsCertPem))
      return fail("cannot read " + flags.tlsCert);
    if (!readFile(flags.tlsKey, options.tlsKeyPem))
      return fail("cannot read " + flags.tlsKey);
  }

  // Block the stop signals before gRPC starts its threads, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit the mask of their creator, so this call has to precede Create.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = vqctl::testing::FakeClusterServer::Create(options);
  if (!server)
    return fail(server.error());
  vqctl::devserver::InstallSampleData(**server, flags.sample);

  if (!flags.portFile.empty() && !writePortFile(flags.portFile, (*server)->Port())) {
    return fail("cannot write " + flags.portFile);
  }
  // The port comes from the server, not from the flag, because port 0 leaves the choice open; endl
  // flushes, so a reader on a pipe sees the line at once.
  std::cout << "listening on " << listenHost(flags.listen) << ":" << (*server)->Port() << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  (*server)->Shutdown();
  return 0;
}
