#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Directories the program works with, decided once at start-up.
struct Directories {
  std::string current;    // the working directory
  std::string config;     // per-user data directory, created on first write
  std::string temporary;  // with its trailing separator
};

// $XDG_CONFIG_HOME/quilletpost, else $HOME/.config/quilletpost.
std::string DefaultConfigDirectory();
// The system's temporary directory with a trailing "/".
std::string DefaultTemporaryDirectory();
Directories DefaultDirectories();

// Creates the directory and its parents; true when it exists afterwards.
bool EnsureDirectory(const std::string& path);

// Writes the bytes to a temporary file beside `path`, flushes it to disk and
// renames it into place, so that an interrupted write never leaves a
// half-written file behind. The file is private to the user (0600). When it
// fails, `*why` names the file and the cause, and the file in place is
// untouched.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                                       std::string* why = nullptr);
// A file written in pieces: `pieces` hands each to the writer in order and
// returns false when the writer did.
using PieceWriter = std::function<bool(std::string_view)>;
using Pieces = std::function<bool(const PieceWriter&)>;
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const Pieces& pieces,
                                       std::string* why = nullptr);
// Reads the open file from where it stands to its end, in blocks handed to
// `each`; false when a read failed or `each` said stop.
bool ReadBlocks(int fd, const PieceWriter& each);
// The whole file in `out`, in a buffer sized once from its length (grown by
// doubling, a large file would touch twice its size in memory). False when
// it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
// "PATH: cause" for the errno value `error`.
std::string FileError(const std::string& path, int error);

// The program's own temporary directory for this user, with its trailing
// "/": $XDG_RUNTIME_DIR/quilletpost, else $TMPDIR/quilletpost-<uid>, created
// 0700 and used only when it is a real directory of this user that nobody
// else can enter; otherwise a fresh mkdtemp directory. Empty when none can be had.
std::string PrivateTemporaryDirectory();

// Creates `path` afresh for writing, private to the user: a file left there
// is removed first, a link planted there is never followed (O_CREAT | O_EXCL
// | O_NOFOLLOW, mode 0600). A file descriptor, or -1.
int CreatePrivateFile(const std::string& path);
// Opens `path` for appending, creating it 0600; never follows a link.
std::FILE* OpenPrivateForAppend(const std::string& path);
// Flushes a file's data to disk.
bool SyncFile(std::FILE* file);

}  // namespace quillet
