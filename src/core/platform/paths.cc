/*
 * Chooses the program's config and temporary directories, creates private files and directories
 * without following planted links, and reads and writes whole files. WriteFileAtomically writes to
 * a mkstemp file beside the target, syncs it, renames it over the target and then syncs the
 * directory. ReadBlocks is the shared read loop under ReadWholeFile.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/failpoint.h"

namespace quillet {

std::string DefaultConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, and an unset or empty HOME falls back to the working
  // directory.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quilletpost";
  const char* home = std::getenv("HOME");
  std::string base = (home != nullptr && home[0] != '\0') ? home : ".";
  return base + "/.config/quilletpost";
}

std::string DefaultTemporaryDirectory() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  // temp_directory_path reads TMPDIR, and the slash is added so that callers can append file names
  // directly.
  if (ec || dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

Directories DefaultDirectories() {
  Directories d;
  std::error_code ec;
  d.current = std::filesystem::current_path(ec).string();
  if (ec) d.current = ".";
  d.config = DefaultConfigDirectory();
  d.temporary = PrivateTemporaryDirectory();
  if (d.temporary.empty()) d.temporary = DefaultTemporaryDirectory();
  return d;
}

namespace {

// A directory of this user's that nobody else can enter, reached without a link.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

bool MakePrivateDirectory(const std::string& path) {
  // An existing entry is accepted only if the check below finds it private.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateDirectory(path);
}

}  // namespace

std::string PrivateTemporaryDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
    std::string dir = std::string(runtime) + "/quilletpost";
    if (MakePrivateDirectory(dir)) return dir + "/";
  }
  std::string base = DefaultTemporaryDirectory();
  // For euid 1000 under /tmp this is /tmp/quilletpost-1000.
  std::string dir = base + "quilletpost-" + std::to_string(geteuid());
  if (MakePrivateDirectory(dir)) return dir + "/";
  // The usual name is taken by something that is not ours: a fresh one.
  std::string pattern = base + "quilletpost-XXXXXX";
  // mkdtemp replaces the six Xs and creates the directory with mode 0700.
  if (mkdtemp(pattern.data()) != nullptr) return pattern + "/";
  return std::string();
}

int CreatePrivateFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // unlink removes a link itself, not its target; if something recreates the name before the
  // second open, -1 is returned.
  if (fd < 0 && errno == EEXIST) {
    // A leftover of an earlier run, or something planted: removed, never followed.
    if (unlink(path.c_str()) == 0)
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  return fd;
}

std::FILE* OpenPrivateForAppend(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "ab");
  // The descriptor is closed only when fdopen fails; otherwise the FILE owns it.
  if (f == nullptr) close(fd);
  return f;
}

bool SyncFile(std::FILE* file) {
  // The stdio buffer must reach the descriptor before fsync can put it on disk.
  return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool EnsureDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Errors from create_directories are ignored, and the answer is whether a directory stands there
  // now.
  return std::filesystem::is_directory(path, ec);
}

std::string FileError(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* why) {
  std::string_view whole(static_cast<const char*>(data), size);
  return WriteFileAtomically(
      path, [whole](const PieceWriter& write) { return write(whole); }, why);
}

bool ReadBlocks(int fd, const PieceWriter& each) {
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!each(std::string_view(block, static_cast<size_t>(n)))) return false;
  }
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A file that grows after fstat is still read to its end.
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  bool read = ReadBlocks(fd, [&](std::string_view block) {
    out.append(block);
    return true;
  });
  close(fd);
  return read;
}

bool WriteFileAtomically(const std::string& path, const Pieces& pieces, std::string* why) {
  // The temporary file sits beside the target, so the rename stays on one file system.
  std::string temp = path + ".XXXXXX";
  auto fail = [&](int error) {
    if (why != nullptr) *why = FileError(path, error);
    return false;
  };
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail(errno);
  int error = 0;
  bool written = pieces([&](std::string_view piece) {
    // Loops over short writes until the whole piece is written.
    while (!piece.empty()) {
      ssize_t n = write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  });
  // The pieces stopped without a write error, which is reported as EIO.
  if (!written && error == 0) error = EIO;
  if (error == 0 && fsync(fd) != 0) error = errno;
  // mkstemp creates the file 0600.
  if (close(fd) != 0 && error == 0) error = errno;
  // A kill here leaves the old file in place and the temporary file beside it.
  Failpoint("store-rename");
  if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    // The temporary file is removed on any failure, including a failed rename.
    unlink(temp.c_str());
    return fail(error);
  }
  // The rename itself reaches the disk with the directory.
  auto slash = path.find_last_of('/');
  // The directory keeps its trailing slash, and a bare file name means the working directory.
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Failures here are ignored because the file is already in place.
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace quillet
