// Small host utilities shared by the pkg modules: running external programs under a time limit,
// standard base64, and the difference of two lists of names; with them, the text helpers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"
// The text helpers have a file of their own, below the error type, which uses them.
#include "pkg/text.h"

namespace vqctl::pkg {

inline constexpr std::chrono::milliseconds kDefaultProgramTimeout{10000};

struct ProgramOutput {
  std::string Stdout;
  int ExitStatus = 0;     // meaningful when Signal is 0
  int Signal = 0;         // the signal that ended the program, 0 when it exited
  bool TimedOut = false;  // killed by us at the time limit

  bool Success() const { return Signal == 0 && ExitStatus == 0; }
  // "exit status N", "signal: killed" and the like.
  std::string ExitText() const;
};

// Runs argv[0] (searched on PATH unless it holds a '/') with the process environment; standard
// input is /dev/null, standard error is discarded, standard output is captured. The program is
// killed once `timeout` has passed. Failing to start is an error; a non-zero exit is not.
Result<ProgramOutput> RunProgram(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout = kDefaultProgramTimeout);

// Like RunProgram, but a program that does not exit with status 0 is an error (its ExitText).
Result<std::string> RunProgramForOutput(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout = kDefaultProgramTimeout);

// The CPUs this process may run on (at least 1).
size_t UsableCpus();

// Standard base64 with padding. Decoding skips CR and LF and rejects anything else that is not
// canonical standard base64.
std::string EncodeBase64Std(std::string_view data);
Result<std::string> DecodeBase64Std(std::string_view text);

struct ArrayDifference {
  std::vector<std::string> Removed;  // in `before` but not in `after`; no repeats
  std::vector<std::string> Added;    // in `after` but not in `before`; each later repeat again
};
// The names that leave and the names that join between two lists, each sorted by bytes.
ArrayDifference ArrayDiff(const std::vector<std::string>& before,
                          const std::vector<std::string>& after);

}  // namespace vqctl::pkg
