// What the process does when it is told to stop (SIGINT, SIGTERM) in the middle of a command.
#pragma once

namespace vqctl::pkg {

// A command cut off at a progress line or a question leaves the terminal on a fresh line: the
// handler writes a line feed to the terminal (standard error, else standard output), then lets
// the signal end the process as it would have, so callers still see an interrupted program.
// Nothing happens when neither stream is a terminal, and a signal the process was started
// ignoring stays ignored.
void EndLineOnInterrupt();

}  // namespace vqctl::pkg
