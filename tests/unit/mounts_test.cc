// Reading df's answer, comparing a mount with a volume, and the file-status check.
#include "pkg/mounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "pkg_test_env.h"

namespace vqctl::pkg {
namespace {

// Checks df parsing, NFS mount matching and path existence with tables of cases, without running
// df or needing a real mount. ParseDfOutput turns text into a file system type, source and target,
// the same three parts that MatchNfsMount compares with a server and an export. A failed parse
// carries a reason and the number of words read. PathExists works on files made in a temporary
// directory and writes its complaints to a stream that the test reads.
TEST(ParseDfOutputTest, ReadsTheLineUnderTheHeader) {
  struct Case {
    std::string text;
    std::string fsType, source, target;
  };
  // Columns may be separated by any run of blanks or tabs, and blanks around the data line are
  // dropped. The last newline is optional, and lines after the data line are ignored.
  const Case cases[] = {
      {"Type Filesystem                   Mounted on\nnfs4 srv:/export/data /mnt/data\n", "nfs4",
       "srv:/export/data", "/mnt/data"},
      {"Type Filesystem Mounted on\next4 /dev/vda /", "ext4", "/dev/vda", "/"},
      {"Type\tFilesystem  Mounted on  \n  nfs  10.0.0.1:/x \t /m  \nmore\n", "nfs", "10.0.0.1:/x",
       "/m"},
      // A mount point may hold blanks; it is the rest of the line.
      {"Type Filesystem Mounted on\nnfs4 srv:/e /mnt/my data\n", "nfs4", "srv:/e", "/mnt/my data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto mount = ParseDfOutput(c.text);
    ASSERT_TRUE(mount) << mount.error().Reason;
    EXPECT_EQ(mount->FsType, c.fsType);
    EXPECT_EQ(mount->Source, c.source);
    EXPECT_EQ(mount->Target, c.target);
  }
}

TEST(ParseDfOutputTest, RefusesAnythingElseWithTheWordsRead) {
  struct Case {
    std::string text;
    int wordsRead;
    std::string reason;
  };
  // Only words of the data line are counted, so a header that does not match gives 0. The reason
  // tells whether the text or just the line ended too early: "nfs4 srv:/e" at the end of the text
  // is an EOF after two words, while a target on the following line is not picked up and gives a
  // newline error.
  const Case cases[] = {
      {"", 0, "input does not match format"},
      {"Typ Dateisystem Eingehängt auf\nnfs4 srv:/e /m\n", 0, "input does not match format"},
      {"TypeFilesystem Mounted on\nnfs4 srv:/e /m\n", 0, "input does not match format"},
      {" Type Filesystem Mounted on\nnfs4 srv:/e /m\n", 0, "input does not match format"},
      {"Type Filesystem Mounted on nfs4 srv:/e /m\n", 0, "input does not match format"},
      {"Type Filesystem Mounted on\n", 0, "unexpected EOF"},
      {"Type Filesystem Mounted on\n\n", 0, "unexpected newline"},
      {"Type Filesystem Mounted on\nnfs4\n", 1, "unexpected newline"},
      {"Type Filesystem Mounted on\nnfs4 srv:/e", 2, "unexpected EOF"},
      {"Type Filesystem Mounted on\nnfs4 srv:/e   \n/m\n", 2, "unexpected newline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto mount = ParseDfOutput(c.text);
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().WordsRead, c.wordsRead);
    EXPECT_EQ(mount.error().Reason, c.reason);
  }
}

TEST(MatchNfsMountTest, ComparesServerAndExportAsText) {
  struct Case {
    std::string fsType, source;
    // The three flags are, in order, an NFS file system type, an export that covers the volume's,
    // and an equal server name. They are judged separately: srv:/export/data/sub has the right
    // type and server but lies below the volume, giving true, false, true. Names are not resolved,
    // so an address never equals srv.
    NfsMountProbe expected;
  };
  // The volume: server srv, export /export/data.
  const Case cases[] = {
      {"nfs4", "srv:/export/data", {true, true, true}},
      {"nfs", "srv:/export", {true, true, true}},  // the parent directory is exported
      {"nfs4", "srv:/", {true, true, true}},       // the root export holds everything
      {"nfs4", "srv:/export/data/sub", {true, false, true}},
      {"nfs4", "srv:/export/dat", {true, false, true}},  // a prefix, not a parent
      {"nfs4", "srv:/export/data2", {true, false, true}},
      {"nfs4", "srv.example.test:/export/data", {true, true, false}},
      {"nfs4", "10.0.0.1:/export/data", {true, true, false}},
      {"nfs4", "other:/elsewhere", {true, false, false}},
      {"ext4", "/dev/vda", {false, false, false}},
      {"fuse.sshfs", "srv:/export/data", {false, true, true}},
      {"nfs4", "[fe80::1]:/export/data", {true, false, false}},  // not exactly two parts
      {"nfs4", "srv/export/data", {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fsType + " " + c.source);
    EXPECT_EQ(MatchNfsMount({c.fsType, c.source, "/mnt"}, "srv", "/export/data"), c.expected);
  }
  // The sibling case the other way round: export /export/data against the volume /export/data2.
  EXPECT_EQ(MatchNfsMount({"nfs4", "srv:/export/data", "/mnt"}, "srv", "/export/data2"),
            (NfsMountProbe{true, false, true}));
}

TEST(PathExistsTest, AbsenceIsSilentOtherFailuresAreSaid) {
  testing::TempDir dir;
  dir.Write("file", "x");
  std::filesystem::create_directory(dir / "dir");
  // The target "missing" is never created, so this link exists but leads nowhere and counts as
  // absent. The loop link below points to itself and cannot be resolved, which is an error rather
  // than absence.
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  std::filesystem::create_symlink(dir / "dir", dir / "link");
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  struct Case {
    std::string path;
    bool exists;
    std::string said;
  };
  // The length of 5 keeps the NUL and the x after it; without it the string would be just "dir".
  const std::string nul = dir / std::string("dir\0x", 5);
  // An empty path is silently absent too. A path that runs through a regular file, such as
  // file/below, also returns false but is reported.
  const Case cases[] = {
      {dir / "dir", true, ""},
      {dir / "file", true, ""},
      {dir / "link", true, ""},
      {dir / "missing", false, ""},
      {dir / "dangling", false, ""},
      {"", false, ""},
      {dir / "file/below", false,
       "Path " + dir / "file/below" + " not accessible: stat " + dir / "file/below" +
           ": not a directory\n"},
      {dir / "loop", false,
       "Path " + dir / "loop" + " not accessible: stat " + dir / "loop" +
           ": too many levels of symbolic links\n"},
      // The system call would stop at the NUL and find the directory.
      {nul, false, "Path " + nul + " not accessible: stat " + nul + ": invalid argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh stream for each case, so an earlier message cannot hide an unexpected silence or
    // complaint.
    std::ostringstream said;
    EXPECT_EQ(PathExists(c.path, said), c.exists);
    EXPECT_EQ(said.str(), c.said);
  }
}

}  // namespace
}  // namespace vqctl::pkg
