// The line feed written when a signal stops the process.
#include "pkg/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace vqctl::pkg {
namespace {

volatile sig_atomic_t terminalFd = -1;

void endLineAndStop(int signal) {
  const char lineFeed = '\n';
  if (terminalFd >= 0)
    (void)!::write(terminalFd, &lineFeed, 1);
  // SA_RESETHAND has put the default action back: the signal, raised again, ends the process
  // (at once, or as soon as this handler returns).
  ::raise(signal);
}

}  // namespace

void EndLineOnInterrupt() {
  if (::isatty(STDERR_FILENO)) {
    terminalFd = STDERR_FILENO;
  } else if (::isatty(STDOUT_FILENO)) {
    terminalFd = STDOUT_FILENO;
  } else {
    return;
  }
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = endLineAndStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    (void)::sigaction(signal, &action, nullptr);
  }
}

}  // namespace vqctl::pkg
