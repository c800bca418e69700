#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace quillet {

// State files whose damage must be noticed rather than taken for an empty
// state. Each write keeps the generation before it as PATH.bak and records
// the SHA-256 of both in PATH.sum; the file itself keeps its layout.
inline constexpr char kBackupSuffix[] = ".bak";
inline constexpr char kDigestSuffix[] = ".sum";

enum class CheckedState {
  kMissing,   // no file and no record of one: a first start
  kGood,      // the file, as last written
  kRestored,  // the file was damaged or gone; the previous generation is read
  kDamaged,   // neither the file nor its previous generation can be trusted
};

struct CheckedRead {
  CheckedState state = CheckedState::kMissing;
  std::string data;
  // The copy that was judged good: the file or its previous generation.
  std::string source;
  // What was wrong, naming the file ("" when nothing was).
  std::string problem;
};

// A test of the bytes beyond the digest (size, magic); empty when they pass,
// else what is wrong with them.
using ShapeCheck = std::function<std::string(std::string_view)>;

// Reads `path`, checked against its digests and `shape`, falling back to its
// previous generation. A file written before digests were kept is taken
// when its shape passes.
CheckedRead ReadChecked(const std::string& path, const ShapeCheck& shape = {});

// As ReadChecked, for a file too large to hold while it is judged: the digest
// is taken as it is read in blocks, and `shape` looks at the open file (of
// `size` bytes). Nothing is read into `data`; `source` names the copy to read.
using FileShapeCheck = std::function<std::string(int fd, uint64_t size)>;
CheckedRead ReadCheckedInPlace(const std::string& path, const FileShapeCheck& shape);

// Writes `path` whole (a temporary file, flushed, renamed into place), after
// keeping the file in place as PATH.bak when it was good. False, with
// `*why` naming the file and the cause, when it could not; the file in
// place then stays as it was.
[[nodiscard]] bool WriteChecked(const std::string& path, std::string_view data,
                                std::string* why = nullptr);
// The same for a file made of pieces, never held whole: `pieces` is played
// once for the digest and once for the file. A file that would not change is
// left as it is.
[[nodiscard]] bool WriteChecked(const std::string& path, const Pieces& pieces,
                                std::string* why = nullptr);

// Removes the file, its previous generation and its digests.
void RemoveChecked(const std::string& path);

// Moves a damaged file aside to PATH.damaged-STAMP (never over another);
// the new name, or "" when it could not be moved.
std::string KeepAside(const std::string& path, std::string_view stamp);

}  // namespace quillet
