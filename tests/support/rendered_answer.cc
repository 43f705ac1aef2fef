/*
 * Feeds the messages one by one to a renderer, prints once into string streams, and adds a failed
 * print to the error text after whatever was already written there.
 */
#include "support/rendered_answer.h"

#include "support/string_out_err.h"

namespace vqctl::testing {

RenderedAnswer RenderArriving(std::vector<render::GenericMessage> msgs, const std::string& output,
                              int debugLevel) {
  render::AnswerRenderer answer(render::Format(output), debugLevel);
  for (render::GenericMessage& msg : msgs)
    answer.Add(std::move(msg));
  StringOutErr outErr;
  if (auto st = std::move(answer).Print(outErr); !st)
    outErr.err << "writing failed: " << st.error().Message();
  return {outErr.out.str(), outErr.err.str()};
}

}  // namespace vqctl::testing
