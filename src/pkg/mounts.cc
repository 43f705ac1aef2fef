// The df probe: one program run per path, its argument list built here and handed to the kernel
// as it is, so that nothing in a path a server sends can be read as a shell word or an option.
#include "pkg/mounts.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "pkg/fs.h"
#include "pkg/util.h"

namespace vqctl::pkg {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// A cursor over df's output with the few reads its pattern needs.
class DfReader {
 public:
  explicit DfReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool AtLineEnd() const { return AtEnd() || text_[pos_] == '\n'; }

  size_t SkipBlanks() {
    size_t start = pos_;
    while (!AtEnd() && isBlank(text_[pos_]))
      ++pos_;
    return pos_ - start;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }
  bool LineFeed() {
    if (AtEnd() || text_[pos_] != '\n')
      return false;
    ++pos_;
    return true;
  }
  std::string Word() {
    size_t start = pos_;
    while (!AtLineEnd() && !isBlank(text_[pos_]))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // Up to the line feed or the end, without trailing blanks.
  std::string RestOfLine() {
    size_t start = pos_;
    while (!AtLineEnd())
      ++pos_;
    std::string_view line = text_.substr(start, pos_ - start);
    while (!line.empty() && isBlank(line.back()))
      line.remove_suffix(1);
    return std::string(line);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool readHeader(DfReader& in) {
  bool first = true;
  for (std::string_view word : {"Type", "Filesystem", "Mounted", "on"}) {
    if (!first && in.SkipBlanks() == 0)
      return false;
    first = false;
    if (!in.Literal(word))
      return false;
  }
  in.SkipBlanks();
  return in.LineFeed();
}

}  // namespace

std::expected<MountInfo, DfParseError> ParseDfOutput(std::string_view text) {
  DfReader in(text);
  if (!readHeader(in))
    return std::unexpected(DfParseError{0, "input does not match format"});
  MountInfo mount;
  std::string* words[] = {&mount.FsType, &mount.Source};
  for (int read = 0; read < 3; ++read) {
    in.SkipBlanks();
    if (in.AtLineEnd())
      return std::unexpected(
          DfParseError{read, in.AtEnd() ? "unexpected EOF" : "unexpected newline"});
    if (read < 2) {
      *words[read] = in.Word();
    } else {
      mount.Target = in.RestOfLine();
    }
  }
  return mount;
}

NfsMountProbe MatchNfsMount(const MountInfo& mount, std::string_view server,
                            std::string_view serverPath) {
  NfsMountProbe probe;
  probe.OnNfs = mount.FsType.find("nfs") != std::string::npos;
  std::vector<std::string> parts = SplitAll(mount.Source, ':');
  if (parts.size() != 2)
    return probe;
  const std::string& exported = parts[1];
  // The export "/" holds every path; any other export holds the paths below it.
  const std::string below = exported.ends_with('/') ? exported : exported + "/";
  probe.ServerMatches = parts[0] == server;
  probe.ServerPathMatches = serverPath == exported || serverPath.starts_with(below);
  return probe;
}

bool PathExists(const std::string& path, std::ostream& diagnostics) {
  int err = 0;
  struct stat status {};
  if (path.find('\0') != std::string::npos) {
    // The system call would see a shorter path than the one given.
    err = EINVAL;
  } else if (::stat(path.c_str(), &status) == 0) {
    return true;
  } else {
    err = errno;
  }
  if (err != ENOENT) {
    diagnostics << fmt::format("Path {} not accessible: stat {}: {}\n", path, path,
                               SystemErrorText(err));
  }
  return false;
}

NfsMountProbe CheckNfsMount(const std::string& server, const std::string& serverPath,
                            const std::string& mountPath, std::ostream& diagnostics) {
  // "--" ends the options, so that a path beginning with "-" stays a path. A path holding a NUL
  // byte would reach df cut short, so df is not asked about it.
  auto output = mountPath.find('\0') != std::string::npos
                    ? Result<std::string>(Fail(SystemErrorText(EINVAL)))
                    : RunProgramForOutput({"df", "--output=fstype", "--output=source",
                                           "--output=target", "--", mountPath});
  if (!output) {
    diagnostics << fmt::format("Failed to run command for mount information (df {} ): {}\n",
                               mountPath, output.error().Message());
    return {};
  }
  auto mount = ParseDfOutput(*output);
  if (!mount) {
    diagnostics << fmt::format("Failed to parse mount information for {} : {} {}\n", mountPath,
                               mount.error().WordsRead, mount.error().Reason);
    return {};
  }
  return MatchNfsMount(*mount, server, serverPath);
}

}  // namespace vqctl::pkg
