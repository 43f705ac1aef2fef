// An answer rendered as the job-list stream renders it: its messages handed over as they arrive.
// A failure to write shows in the error text.
#pragma once

#include <string>
#include <vector>

#include "render/generic.h"

namespace vqctl::testing {

struct RenderedAnswer {
  std::string out, err;
};

RenderedAnswer RenderArriving(std::vector<render::GenericMessage> msgs, const std::string& output,
                              int debugLevel);

}  // namespace vqctl::testing
