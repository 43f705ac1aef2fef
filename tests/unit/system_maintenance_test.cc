// The `system-maintenance` family's pure pieces: the systems rule, the memory request, names of
// statuses and types, the SYSTEMS and STATUS cells, and the jobs and workflows tables.
#include "cmd/system_maintenance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/times.h"
#include "support/string_out_err.h"

namespace vqctl::cmd {
namespace {

namespace pbadm = pkg::pb::vqadm;

using vqctl::testing::StringOutErr;

// Checks the text and numbers that the maintenance commands derive from their input, from the
// systems flag and the memory request up to whole printed tables. The small helpers run through
// lists of cases; the table tests build protobuf messages and compare the captured output byte for
// byte, so column widths and trailing blanks count. Times hang off this one fixed instant, which
// is also passed to the table functions as the current time, so ages do not depend on the clock.
const absl::Time kNow =
    absl::FromCivil(absl::CivilSecond(2025, 6, 1, 12, 0, 0), absl::UTCTimeZone());

// A negative duration gives a time after kNow, which is how the jobs table test gets a job created
// one hour in the future.
google::protobuf::Timestamp ago(absl::Duration d) {
  return pkg::ToTimestamp(kNow - d);
}

TEST(SysMaintSystemsTest, AllMeansEverySystemOnlyAlone) {
  struct Case {
    std::vector<std::string> given, sent;
  };
  // An empty sent list stands for every system and comes from a lone "all" in any letter case.
  // Next to another name, "all" is passed on like an ordinary name. Order and duplicates are kept,
  // so s2,s1,s2 stays three entries.
  const Case cases[] = {
      {{"all"}, {}},
      {{"ALL"}, {}},
      {{"All"}, {}},
      {{"all", "system1"}, {"all", "system1"}},
      {{"system1"}, {"system1"}},
      {{"s2", "s1", "s2"}, {"s2", "s1", "s2"}},
      {{"alle"}, {"alle"}},
  };
  for (const auto& c : cases) {
    auto got = getSystemsFromStringSlice(c.given);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.sent);
  }
  // No names at all is an error, not a request for every system, although an empty list is what a
  // lone "all" turns into.
  EXPECT_EQ(getSystemsFromStringSlice({}).error().Message(), "--systems flag is required");
}

TEST(SysMaintResourceTest, MemoryByWorkflowAndVariants) {
  // Sizes are multiplied out in 64 bits: 4 GiB is already 2^32 bytes, more than a 32-bit integer
  // holds.
  constexpr int64_t GiB = int64_t{1} << 30;
  struct Case {
    std::string name;
    // Calling mutable_membist() or mutable_vddc() marks that message as present even though none
    // of its fields is set, and this presence tells the workflows apart.
    std::function<void(pbadm::CreateSystemMaintenanceRequest&)> fill;
    int64_t gib;
  };
  auto variants = [](std::vector<int32_t> v) {
    // The list is captured by value because the returned function runs later, after this call has
    // ended. With an empty list the wafer_diag message is still created.
    return [v](pbadm::CreateSystemMaintenanceRequest& r) {
      r.mutable_wafer_diag()->mutable_variants()->Assign(v.begin(), v.end());
    };
  };
  // Wafer-diag memory depends on the variants. {4} asks for 4 GiB but {4, 4} for 32, so the small
  // size goes with a list of one entry, not with one distinct value. {5} and {4, 5} also give 32,
  // while an empty list, {0} and {2, 1} give 80.
  const Case cases[] = {
      {"membist", [](auto& r) { r.mutable_membist(); }, 32},
      {"vddc", [](auto& r) { r.mutable_vddc(); }, 32},
      {"wafer-diag, no variants", variants({}), 80},
      {"wafer-diag 4", variants({4}), 4},
      {"wafer-diag 4,5", variants({4, 5}), 32},
      {"wafer-diag 4,4", variants({4, 4}), 32},
      {"wafer-diag 2,1", variants({2, 1}), 80},
      {"wafer-diag 0", variants({0}), 80},
      {"wafer-diag 5", variants({5}), 32},
  };
  for (const auto& c : cases) {
    pbadm::CreateSystemMaintenanceRequest request;
    c.fill(request);
    EXPECT_EQ(getSystemMaintenanceResourceInfo(request).memory_bytes(), c.gib * GiB) << c.name;
  }
}

TEST(SysMaintNamesTest, StatusesAndTypes) {
  // Plain ints let the list hold values outside the enum. Values 0 to 10 print short names, 11, 12
  // and 15 their full schema names, and 16 and -3 fall back to their digits.
  const std::pair<int, std::string> statuses[] = {
      {0, "UNSPECIFIED"},
      {1, "CREATED"},
      {2, "IN_PROGRESS"},
      {3, "SUCCEEDED"},
      {4, "FAILED"},
      {5, "CANCELLED"},
      {6, "DELETED"},
      {7, "SCHEDULED"},
      {8, "IN_QUEUE"},
      {9, "INIT"},
      {10, "FAILING"},
      {11, "JOB_STATUS_BOOTSTRAPPNG"},
      {12, "JOB_STATUS_READY"},
      {15, "JOB_STATUS_INFRA_SETUP"},
      {16, "16"},
      {-3, "-3"},
  };
  for (const auto& [value, name] : statuses)
    EXPECT_EQ(mapJobStatusToHuman(value), name) << value;
  const std::pair<int, std::string> types[] = {
      {0, "SYSTEM_MAINTENANCE_TYPE_UNSPECIFIED"},
      {1, "membist"},
      {2, "vddc"},
      {3, "wafer-diag"},
      {4, "4"},
  };
  for (const auto& [value, name] : types)
    EXPECT_EQ(mapWorkflowTypeToHuman(value), name) << value;
}

TEST(SysMaintCellsTest, StatusCellInStatusOrder) {
  struct Case {
    // A std::map iterates by key, so the cell follows the status numbers whatever order a case
    // lists its pairs in.
    std::map<int, int64_t> counts;
    std::string want;
  };
  // Counts stand in the same order as the names, with their sum last. A status counted zero times
  // is left out, as {2: 0, 3: 1} shows, and an empty map still prints its total.
  const Case cases[] = {
      {{}, "(0) TOTAL"},
      {{{3, 2}, {4, 1}}, "(2/1/3) SUCCEEDED/FAILED/TOTAL"},
      {{{4, 1}, {2, 1}, {1, 1}}, "(1/1/1/3) CREATED/IN_PROGRESS/FAILED/TOTAL"},
      {{{0, 1}}, "(1/1) UNSPECIFIED/TOTAL"},
      {{{2, 0}, {3, 1}}, "(1/1) SUCCEEDED/TOTAL"},
      // Past FAILING: counted, named by their schema names or numbers, after it.
      {{{12, 2}, {10, 1}, {99, 1}}, "(1/2/1/4) FAILING/JOB_STATUS_READY/99/TOTAL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statusCell(c.counts), c.want);
}

TEST(SysMaintCellsTest, SystemsCellSortsCountsAndCuts) {
  std::vector<std::string> twenty;
  // Added from system20 down to system1, so the cell has to sort them. The order is by bytes,
  // which puts system10 to system19 between system1 and system2.
  for (int i = 20; i >= 1; --i)
    twenty.push_back("system" + std::to_string(i));
  // "(2) " and 56 more bytes make exactly 60: not cut.
  const std::string a28(28, 'a'), b27(27, 'b');
  struct Case {
    std::vector<std::string> systems;
    std::string want;
  };
  // One more b makes 61 bytes, so the first 60 are kept and "..." follows. With 55 x's the text
  // before the two-byte é is 59 bytes long; é would end at 61 and is dropped whole. With 54 it
  // ends at 60 and stays. The leading number counts duplicates too.
  const Case cases[] = {
      {{}, ""},
      {{"s1"}, "(1) s1"},
      {{"s2", "s1", "s2"}, "(3) s1,s2,s2"},
      {{"b", "B", "a"}, "(3) B,a,b"},  // byte order
      {{b27, a28}, "(2) " + a28 + "," + b27},
      {{b27 + "b", a28}, "(2) " + a28 + "," + b27.substr(0, 27) + "..."},
      {twenty, "(20) system1,system10,system11,system12,system13,system14,sy..."},
      // A cut never splits a character: "é" would straddle byte 60.
      {{std::string(55, 'x') + "é"}, "(1) " + std::string(55, 'x') + "..."},
      {{std::string(54, 'x') + "é"}, "(1) " + std::string(54, 'x') + "é"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(systemsCell(c.systems), c.want);
  // 60 bytes kept plus three dots: the mark comes on top of the limit, not out of it.
  EXPECT_EQ(systemsCell(twenty).size(), 63u);
}

TEST(SysMaintTablesTest, JobsTable) {
  google::protobuf::RepeatedPtrField<pbadm::SystemMaintenanceJob> jobs;
  auto* done = jobs.Add();
  done->set_job_id("wsjob-a");
  done->set_namespace_("ops");
  done->set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
  done->set_status(pbadm::JOB_STATUS_SUCCEEDED);
  done->add_systems("sys-2");
  done->add_systems("sys-1");
  // 250 prints as P2 and -150 further down as P-1: the level is the value divided by 100 and cut
  // toward zero, where rounding down would give P-2. Of the two labels set next, only the one with
  // the prefixed key reaches the WORKFLOW_ID column.
  done->set_priority(250);
  (*done->mutable_labels())["tervanix/workflow-id"] = "wf-1";
  (*done->mutable_labels())["workflow-id"] = "not this one";
  // Age counts from creation, duration from execution to completion: 3h20m since creation, and 3h
  // minus 2h55m gives 5m.
  done->set_notes("passed");
  *done->mutable_create_time() = ago(absl::Hours(3) + absl::Minutes(20));
  *done->mutable_execution_time() = ago(absl::Hours(3));
  *done->mutable_completion_time() = ago(absl::Hours(2) + absl::Minutes(55));
  done->mutable_user()->set_username("admin");

  // Without a completion time the duration runs up to kNow, here 45s. Short spans stay in seconds,
  // so the age reads 90s.
  auto* running = jobs.Add();
  running->set_job_id("wsjob-b");
  running->set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG);
  running->set_status(pbadm::JOB_STATUS_IN_PROGRESS);
  running->set_priority(-150);
  *running->mutable_create_time() = ago(absl::Seconds(90));
  *running->mutable_execution_time() = ago(absl::Seconds(45));

  // Nothing set at all, an unknown status and type, completion before execution, a future
  // creation: each still one full row.
  jobs.Add();
  // The future creation and the completion before the start both print <invalid> instead of a
  // negative span. The row above, with no times at all, prints 0s in both columns.
  auto* odd = jobs.Add();
  odd->set_job_id("wsjob-d");
  odd->set_workflow_type(static_cast<pbadm::SystemMaintenanceType>(9));
  odd->set_status(static_cast<pbadm::JobStatus>(42));
  *odd->mutable_create_time() = ago(-absl::Hours(1));
  *odd->mutable_execution_time() = ago(absl::Minutes(5));
  *odd->mutable_completion_time() = ago(absl::Minutes(10));

  StringOutErr outErr;
  ASSERT_TRUE(displaySystemMaintenanceJobsTable(jobs, kNow, outErr));
  // A column is as wide as its widest cell plus two blanks, except the last, which is not padded.
  // Rows whose last cells are empty therefore end in blanks that belong to the expected text.
  EXPECT_EQ(outErr.out.str(),
            "SESSION  NAME     TYPE                                 PRIORITY    AGE        "
            "DURATION   PHASE        SYSTEMS          USER   NOTES   WORKFLOW_ID\n"
            "ops      wsjob-a  membist                              P2 (250)    3h20m      "
            "5m         SUCCEEDED    (2) sys-1,sys-2  admin  passed  wf-1\n"
            "         wsjob-b  wafer-diag                           P-1 (-150)  90s        "
            "45s        IN_PROGRESS                                  \n"
            "                  SYSTEM_MAINTENANCE_TYPE_UNSPECIFIED  P0 (0)      0s         "
            "0s         UNSPECIFIED                                  \n"
            "         wsjob-d  9                                    P0 (0)      <invalid>  "
            "<invalid>  42                                           \n");
}

// An absent duration leaves that timestamp unset, so a case can describe a job that has not
// started or not completed.
pbadm::SystemMaintenanceJob job(pbadm::JobStatus status, std::vector<std::string> systems,
                                std::optional<absl::Duration> executedAgo,
                                std::optional<absl::Duration> completedAgo) {
  pbadm::SystemMaintenanceJob j;
  j.set_status(status);
  j.mutable_systems()->Assign(systems.begin(), systems.end());
  if (executedAgo)
    *j.mutable_execution_time() = ago(*executedAgo);
  if (completedAgo)
    *j.mutable_completion_time() = ago(*completedAgo);
  return j;
}

// For wf-done the starts lie 4h, 3h and 1h back and the completions 3h, 2h and 30m back, so the
// duration is 4h less 30m, 3h30m, with the idle hour between jobs included. In wf-waiting a
// completion time without any start still leaves 0s.
TEST(SysMaintTablesTest, WorkflowsTableSummarisesJobs) {
  using absl::Hours;
  using absl::Minutes;
  google::protobuf::RepeatedPtrField<pbadm::SystemMaintenanceWorkflow> workflows;
  auto add = [&](std::string id, pbadm::SystemMaintenanceType type,
                 std::optional<absl::Duration> createdAgo,
                 std::vector<pbadm::SystemMaintenanceJob> jobs) {
    auto* w = workflows.Add();
    w->set_workflow_id(std::move(id));
    w->set_namespace_("ops");
    w->set_workflow_type(type);
    if (createdAgo)
      *w->mutable_create_time() = ago(*createdAgo);
    for (auto& j : jobs)
      *w->add_jobs() = std::move(j);
  };
  // Finished: from the earliest start to the latest completion, whatever the job order.
  add("wf-done", pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST, Hours(5),
      {job(pbadm::JOB_STATUS_FAILED, {"s2"}, Hours(3), Hours(2)),
       job(pbadm::JOB_STATUS_SUCCEEDED, {"s1"}, Hours(4), Hours(3)),
       job(pbadm::JOB_STATUS_SUCCEEDED, {"s1"}, Hours(1), Minutes(30))});
  // A running job stretches the duration to now.
  add("wf-running", pbadm::SYSTEM_MAINTENANCE_TYPE_VDDC, Hours(2),
      {job(pbadm::JOB_STATUS_IN_PROGRESS, {"s3"}, Minutes(20), std::nullopt),
       job(pbadm::JOB_STATUS_CREATED, {"s4"}, std::nullopt, std::nullopt)});
  // Nothing started: 0s; no jobs at all; no creation time.
  add("wf-waiting", pbadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG, Minutes(3),
      {job(pbadm::JOB_STATUS_IN_QUEUE, {"s5"}, std::nullopt, Minutes(1))});
  // A workflow without jobs keeps its row: the status cell shows a total of 0, the systems cell is
  // empty and the missing creation time gives an age of 0s.
  add("wf-empty", pbadm::SYSTEM_MAINTENANCE_TYPE_UNSPECIFIED, std::nullopt, {});
  // Completion before the start and a status past FAILING.
  add("wf-odd", static_cast<pbadm::SystemMaintenanceType>(7), Hours(1),
      {job(static_cast<pbadm::JobStatus>(13), {}, Minutes(5), Minutes(10))});

  StringOutErr outErr;
  // SYSTEMS joins the lists of all jobs of a workflow without removing repeats, so wf-done counts
  // 3 and names s1 twice.
  ASSERT_TRUE(displaySystemMaintenanceWorkflowsTable(workflows, kNow, outErr));
  // Two hours show as 120m: whole minutes up to 179.
  EXPECT_EQ(outErr.out.str(),
            "SESSION  WORKFLOW_ID  TYPE                                 AGE   DURATION   "
            "STATUS                             SYSTEMS\n"
            "ops      wf-done      membist                              5h    3h30m      "
            "(2/1/3) SUCCEEDED/FAILED/TOTAL     (3) s1,s1,s2\n"
            "ops      wf-running   vddc                                 120m  20m        "
            "(1/1/2) CREATED/IN_PROGRESS/TOTAL  (2) s3,s4\n"
            "ops      wf-waiting   wafer-diag                           3m    0s         "
            "(1/1) IN_QUEUE/TOTAL               (1) s5\n"
            "ops      wf-empty     SYSTEM_MAINTENANCE_TYPE_UNSPECIFIED  0s    0s         "
            "(0) TOTAL                          \n"
            "ops      wf-odd       7                                    60m   <invalid>  "
            "(1/1) JOB_STATUS_RESTARTING/TOTAL  \n");
}

}  // namespace
}  // namespace vqctl::cmd
