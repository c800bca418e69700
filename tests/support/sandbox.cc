/*
 * Gives each test a fresh directory tree made by mkdtemp and removes the whole tree afterwards.
 * SetUp creates cwd and tmp/ at once but only names the config path. The static helpers read,
 * write and stat single files.
 */
#include "support/sandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillet::testing {

void SandboxTest::SetUp() {
  std::string pattern = DefaultTemporaryDirectory() + "quillet-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  dirs_.current = root_ + "/cwd";
  dirs_.config = root_ + "/config/quilletpost";
  dirs_.temporary = root_ + "/tmp/";
  ASSERT_TRUE(EnsureDirectory(dirs_.current));
  ASSERT_TRUE(EnsureDirectory(dirs_.temporary));
}

void SandboxTest::TearDown() {
  std::error_code ec;
  // The error_code overload does not throw, so a half-made tree cannot fail teardown.
  std::filesystem::remove_all(root_, ec);
}

std::vector<uint8_t> SandboxTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void SandboxTest::WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

unsigned SandboxTest::Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool SandboxTest::Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

}  // namespace quillet::testing
