// A command's pair of output writers: results to Out, warnings and progress to Err.
#pragma once

#include <ostream>

namespace vqctl::pkg {

class OutErr {
 public:
  virtual ~OutErr() = default;
  virtual std::ostream& Out() const = 0;
  virtual std::ostream& Err() const = 0;
};

}  // namespace vqctl::pkg
