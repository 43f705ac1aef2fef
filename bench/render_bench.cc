// Merging and printing a streamed job list of 100,000 jobs in 100 chunks, as a table, JSON and
// YAML: the work `get jobs` does after the last chunk arrives.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include <fmt/format.h>

#include "pkg/client_factory.h"
#include "render/generic.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::render {
namespace {

namespace pb = pkg::pb::vqctl;

constexpr int kChunks = 100;
constexpr int kJobsPerChunk = 1000;

// Keeps nothing, so the benchmark measures rendering rather than a sink.
class DiscardBuf : public std::streambuf {
 protected:
  // Claiming all n characters keeps the stream in a good state. A smaller count would make
  // std::ostream set badbit, and later writes would be skipped rather than measured.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  // With no put area set, single characters put into the buffer arrive here. Returning c reports
  // success, since a real character is never passed as EOF.
  int overflow(int c) override { return c; }
};

class NullOutErr : public pkg::OutErr {
 public:
  // The stream keeps only a pointer to buf_. Because buf_ is declared first, it is constructed
  // before the stream and destroyed after it, so keep the members in that order.
  NullOutErr() : stream_(&buf_) {}
  std::ostream& Out() const override { return stream_; }
  std::ostream& Err() const override { return stream_; }

 private:
  DiscardBuf buf_;
  mutable std::ostream stream_;
};

// Numbers run on across chunks, so no name repeats: chunk 2, job 5 gives 2 * 1000 + 5 = 2005,
// hence "job-002005".
std::string jobName(int chunk, int job) {
  return fmt::format("job-{:06d}", chunk * kJobsPerChunk + job);
}

std::vector<GenericMessage> tableChunks() {
  std::vector<GenericMessage> chunks;
  for (int c = 0; c < kChunks; ++c) {
    // Each chunk is a complete table with its own column names. The cells added below must stay in
    // the order of these columns.
    pb::v1::Table table;
    for (const char* name : {"name", "priority", "age", "phase", "systems", "user", "workflow"})
      table.add_columns()->set_name(name);
    for (int j = 0; j < kJobsPerChunk; ++j) {
      auto* row = table.add_rows();
      // Elements of an initializer list are const, so each cell is copied into the loop variable;
      // the move below then gives that copy away.
      for (std::string cell :
           {jobName(c, j), std::to_string(300 + j % 7), std::string("3h12m"),
            std::string(j % 3 ? "RUNNING" : "QUEUED"), std::string("sys-01,sys-02"),
            std::string("alice"), fmt::format("wf-{}", j % 13)}) {
        row->add_cells(std::move(cell));
      }
    }
    chunks.emplace_back(pb::PROTOBUF_METHOD, table.SerializeAsString());
  }
  return chunks;
}

std::vector<GenericMessage> jsonChunks() {
  std::vector<GenericMessage> chunks;
  for (int c = 0; c < kChunks; ++c) {
    std::string text = R"({"items":[)";
    for (int j = 0; j < kJobsPerChunk; ++j) {
      if (j > 0)
        text += ',';
      // Doubled braces are fmt's escape for literal ones; only the bare {} take arguments. The
      // priority cycles through 300 to 306, as in the table rows.
      text += fmt::format(
          R"({{"meta":{{"name":"{}","type":"job","createTime":"2024-01-02T03:04:05Z",)"
          R"("labels":{{"team":"a","run":"{}"}},"fieldPriority":{{"status.debug":1}}}},)"
          R"("spec":{{"priority":{},"cpu":1.5,"systems":["sys-01","sys-02"]}},)"
          R"("status":{{"phase":"RUNNING","debug":"<trace & more>","restarts":0}}}})",
          jobName(c, j), j % 5, 300 + j % 7);
    }
    text += "]}";
    chunks.emplace_back(pb::JSON_METHOD, std::move(text));
  }
  return chunks;
}

void run(benchmark::State& state, const std::vector<GenericMessage>& chunks,
         const OutputMarshaller& marshaller) {
  NullOutErr outErr;
  // Only the loop is timed. The chunks are const and built by the caller, so every iteration
  // renders the same input and setup cost stays out of the result.
  for (auto _ : state) {
    auto st = marshaller(chunks, outErr, 0);
    // After SkipWithError the loop must be left at once; returning also keeps a failed run from
    // reporting a throughput.
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kChunks * kJobsPerChunk);
}

void BM_Table(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. The
  // static builds the chunks on the first call and reuses them afterwards.
  static const auto chunks = tableChunks();
  run(state, chunks, TableMarshaller);
}

void BM_Json(benchmark::State& state) {
  static const auto chunks = jsonChunks();
  run(state, chunks, JsonMarshaller);
}

void BM_Yaml(benchmark::State& state) {
  static const auto chunks = jsonChunks();
  run(state, chunks, YamlMarshaller);
}

BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yaml)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vqctl::render

BENCHMARK_MAIN();
