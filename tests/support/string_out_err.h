// Standard output and standard error captured in strings, for code that writes to an OutErr.
#pragma once

#include <ostream>
#include <sstream>

#include "pkg/out_err.h"

namespace vqctl::testing {

class StringOutErr : public pkg::OutErr {
 public:
  std::ostream& Out() const override { return out; }
  std::ostream& Err() const override { return err; }
  mutable std::ostringstream out;
  mutable std::ostringstream err;
};

}  // namespace vqctl::testing
