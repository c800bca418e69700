/*
 * Takes an exclusive, non-blocking flock on quilletpost.lock in the given directory. The instance
 * that wins writes its process id into the file. One that loses reads that id back so it can
 * report who holds the lock. The lock lasts as long as the open descriptor does.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillet/settings.h"

namespace quillet {

std::string InstanceLock::DefaultDirectory(const std::string& config_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR is used; an unset, empty or relative value falls back to
  // config_dir.
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return config_dir;
}

InstanceLock::InstanceLock(const std::string& directory) : path_(directory + "/quilletpost.lock") {
  EnsureDirectory(directory);
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    acquired_ = true;
    std::string pid = std::to_string(getpid()) + "\n";
    // The file is truncated first so that a shorter pid cannot leave digits of an older, longer
    // one behind.
    if (ftruncate(fd_, 0) == 0) {
      ssize_t ignored = pwrite(fd_, pid.data(), pid.size(), 0);
      (void)ignored;
    }
    return;
  }
  char buffer[32] = {};
  // At most 31 bytes are read into a zeroed buffer, so strtol always sees a terminated string. If
  // nothing is read, holder_ stays 0.
  ssize_t n = pread(fd_, buffer, sizeof buffer - 1, 0);
  if (n > 0) holder_ = std::strtol(buffer, nullptr, 10);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace quillet
