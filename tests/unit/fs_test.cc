// The operating system's side of the file seam: no operation goes through a symbolic link, a new
// file is never one that was already there, and a lock is held by one holder at a time.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/fs.h"
#include "support/run.h"

namespace vqctl::testing {
namespace {

template <class T>
Status statusOf(const Result<T>& result) {
  if (!result)
    return std::unexpected(result.error());
  return {};
}

TEST(OsArchiveFs, NoOperationGoesThroughASymbolicLink) {
  TempDir dir;
  dir.Write("target", "precious");
  const std::string link = dir.File("link");
  std::filesystem::create_symlink(dir.File("target"), link);
  auto fs = pkg::NewOsArchiveFs();
  struct Case {
    std::string name;
    std::function<Status()> op;
  };
  const std::vector<Case> cases = {
      {"read", [&] { return statusOf(fs->Read(link)); }},
      {"open", [&] { return statusOf(fs->Open(link)); }},
      {"create", [&] { return statusOf(fs->Create(link)); }},
      {"lock", [&] { return statusOf(fs->TryLock(link)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.op();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "open " + link + ": is a symbolic link");
    EXPECT_EQ(dir.Read("target"), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  std::filesystem::create_symlink(dir.File("missing"), dir.File("dangling"));
  EXPECT_EQ(fs->IsLink(link), true);
  EXPECT_EQ(fs->IsLink(dir.File("dangling")), true);
  EXPECT_EQ(fs->IsLink(dir.File("target")), false);
  EXPECT_EQ(fs->IsLink(dir.File("missing")), false);
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(OsArchiveFs, CreateRefusesAFileThatIsThere) {
  TempDir dir;
  dir.Write("file", "kept");
  auto created = pkg::NewOsArchiveFs()->Create(dir.File("file"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "open " + dir.File("file") + ": file exists");
  EXPECT_EQ(dir.Read("file"), "kept");
}

// flock conflicts between two opens of the file even in one process, as between two runs.
TEST(OsArchiveFs, LockHasOneHolderAndGoesWithItsFile) {
  TempDir dir;
  const std::string path = dir.File("archive.lock");
  auto fs = pkg::NewOsArchiveFs();
  auto first = fs->TryLock(path);
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
  auto second = fs->TryLock(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  auto third = fs->TryLock(path);
  ASSERT_TRUE(third);
  EXPECT_NE(*third, nullptr);
}

}  // namespace
}  // namespace vqctl::testing
