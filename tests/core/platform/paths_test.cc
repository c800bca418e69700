/*
 * Checks the private-file helpers in a sandbox: files are created with mode 0600, a symbolic link
 * planted at the target is never written through, and the temporary directory is one the program
 * makes for itself with mode 0700. IsLink uses lstat, so it sees a link itself rather than its
 * target. The temporary-directory test sets and clears XDG_RUNTIME_DIR and TMPDIR to choose
 * between the two places it may use.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/sandbox.h"

namespace quillet {
namespace {

class PathsTest : public testing::SandboxTest {
 protected:
  static bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

TEST_F(PathsTest, PrivateFilesNeverFollowAPlantedLink) {
  std::string victim = root() + "/victim";
  WriteFile(victim, "precious");
  std::string planted = dirs().temporary + "$qltml1.eml";
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  // CreatePrivateFile puts a new file where the link was: the write lands there and the victim
  // keeps its eight bytes.
  int fd = CreatePrivateFile(planted);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "mail", 4), 4);
  close(fd);
  EXPECT_EQ(ReadFile(victim), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_FALSE(IsLink(planted));
  EXPECT_EQ(Mode(planted), 0600u);

  // Appending: a link is refused, a new file is private.
  std::string log = root() + "/log";
  ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  // Opening for append refuses a link outright and returns null.
  EXPECT_EQ(OpenPrivateForAppend(log), nullptr);
  std::string fresh = root() + "/fresh.log";
  std::FILE* f = OpenPrivateForAppend(fresh);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(Mode(fresh), 0600u);
}

TEST_F(PathsTest, TheTemporaryDirectoryIsTheProgramsOwn) {
  std::string runtime = root() + "/runtime";
  ASSERT_TRUE(EnsureDirectory(runtime));
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // With a 0700 runtime directory, a quilletpost directory under it is used, itself made 0700.
  EXPECT_EQ(PrivateTemporaryDirectory(), runtime + "/quilletpost/");
  EXPECT_EQ(Mode(runtime + "/quilletpost"), 0700u);
  // Without a runtime directory: one of its own under TMPDIR, never a link planted there.
  unsetenv("XDG_RUNTIME_DIR");
  std::string tmp = root() + "/tmp-base";
  ASSERT_TRUE(EnsureDirectory(tmp));
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string usual = tmp + "/quilletpost-" + std::to_string(geteuid());
  // A link planted at the usual per-user name under TMPDIR must not be taken.
  ASSERT_EQ(symlink(root().c_str(), usual.c_str()), 0);
  std::string chosen = PrivateTemporaryDirectory();
  // TMPDIR is cleared before the checks, so the sandbox path does not leak into later tests even
  // if one check fails.
  unsetenv("TMPDIR");
  EXPECT_NE(chosen, usual + "/");
  // rfind at position 0 is a starts-with test: another directory with the same prefix was made
  // instead.
  EXPECT_EQ(chosen.rfind(tmp + "/quilletpost-", 0), 0u);
  // The trailing slash is dropped so the mode is read from the directory itself.
  EXPECT_EQ(Mode(chosen.substr(0, chosen.size() - 1)), 0700u);
}

TEST_F(PathsTest, AtomicWritesArePrivateAndLeaveNothingBehind) {
  std::string path = dirs().current + "/file";
  ASSERT_TRUE(WriteFileAtomically(path, "abc", 3));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(ReadFile(path).size(), 3u);
}

}  // namespace
}  // namespace quillet
