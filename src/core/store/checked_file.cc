#include "store/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/paths.h"
#include "platform/sha256.h"

namespace quillet {
namespace {

constexpr char kDigestHeader[] = "quilletpost digests 1\n";

// The digests recorded for a file: the current generation first. Empty when
// none are recorded or the record is unreadable.
std::vector<std::string> Digests(const std::string& path, bool& recorded) {
  std::vector<std::string> out;
  std::string text;
  recorded = ReadWholeFile(path + kDigestSuffix, text);
  if (!recorded || !text.starts_with(kDigestHeader)) return out;
  size_t at = sizeof kDigestHeader - 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    if (line.size() == 64) out.push_back(line);
    at = end + 1;
  }
  return out;
}

bool Listed(const std::vector<std::string>& digests, const std::string& digest) {
  for (const std::string& d : digests)
    if (d == digest) return true;
  return false;
}

// Empty when `data`, read from `path`, is good; else what is wrong with it.
std::string Judge(const std::string& path, const std::string& data, bool recorded,
                  const std::vector<std::string>& digests, const ShapeCheck& shape) {
  if (recorded && !Listed(digests, Sha256Hex(data)))
    return path + " does not match the check written with it";
  if (shape) {
    std::string wrong = shape(data);
    if (!wrong.empty()) return path + " " + wrong;
  }
  return std::string();
}

// The file in place becomes the backup: a second link to it where links
// exist (the new file is renamed over `path`, so the old one lives on under
// the backup's name), a copy elsewhere.
bool KeepAsBackup(const std::string& path, const std::string& backup, std::string* why) {
  std::string link_name = backup + ".new";
  unlink(link_name.c_str());
  if (link(path.c_str(), link_name.c_str()) == 0) {
    if (std::rename(link_name.c_str(), backup.c_str()) == 0) return true;
    unlink(link_name.c_str());
  }
  return WriteFileAtomically(
      backup,
      [&](const PieceWriter& write) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool copied = ReadBlocks(fd, write);
        close(fd);
        return copied;
      },
      why);
}

// The digest of a file, read in blocks; judged as Judge does.
std::string JudgeInPlace(const std::string& path, bool& present, bool recorded,
                         const std::vector<std::string>& digests, const FileShapeCheck& shape) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  present = fd >= 0;
  if (!present) return std::string();
  std::string problem;
  struct stat st {};
  if (recorded && !Listed(digests, FileSha256Hex(path))) {
    problem = path + " does not match the check written with it";
  } else if (shape && fstat(fd, &st) == 0) {
    std::string wrong = shape(fd, static_cast<uint64_t>(st.st_size));
    if (!wrong.empty()) problem = path + " " + wrong;
  }
  close(fd);
  return problem;
}

}  // namespace

CheckedRead ReadChecked(const std::string& path, const ShapeCheck& shape) {
  CheckedRead read;
  bool recorded = false;
  std::vector<std::string> digests = Digests(path, recorded);
  std::string data;
  bool present = ReadWholeFile(path, data);
  if (present) {
    read.problem = Judge(path, data, recorded, digests, shape);
    if (read.problem.empty()) {
      read.state = CheckedState::kGood;
      read.data = std::move(data);
      return read;
    }
  } else if (!recorded) {
    return read;  // never written
  } else {
    read.problem = path + " is missing";
  }
  std::string backup = path + kBackupSuffix;
  std::string old;
  if (ReadWholeFile(backup, old) && Judge(backup, old, recorded, digests, shape).empty()) {
    read.state = CheckedState::kRestored;
    read.data = std::move(old);
    read.problem += "; the previous copy " + backup + " is used";
    return read;
  }
  read.state = CheckedState::kDamaged;
  return read;
}

CheckedRead ReadCheckedInPlace(const std::string& path, const FileShapeCheck& shape) {
  CheckedRead read;
  bool recorded = false;
  std::vector<std::string> digests = Digests(path, recorded);
  bool present = false;
  read.problem = JudgeInPlace(path, present, recorded, digests, shape);
  if (present && read.problem.empty()) {
    read.state = CheckedState::kGood;
    read.source = path;
    return read;
  }
  if (!present && !recorded) return read;  // never written
  if (!present) read.problem = path + " is missing";
  std::string backup = path + kBackupSuffix;
  bool backup_present = false;
  if (JudgeInPlace(backup, backup_present, recorded, digests, shape).empty() && backup_present) {
    read.state = CheckedState::kRestored;
    read.source = backup;
    read.problem += "; the previous copy " + backup + " is used";
    return read;
  }
  read.state = CheckedState::kDamaged;
  return read;
}

bool WriteChecked(const std::string& path, std::string_view data, std::string* why) {
  return WriteChecked(
      path, [data](const PieceWriter& write) { return write(data); }, why);
}

bool WriteChecked(const std::string& path, const Pieces& pieces, std::string* why) {
  bool recorded = false;
  std::vector<std::string> digests = Digests(path, recorded);
  std::string current_digest = FileSha256Hex(path);
  bool keep_current = !current_digest.empty() && (!recorded || Listed(digests, current_digest));
  std::string backup = path + kBackupSuffix;
  std::string kept_digest;
  if (keep_current) {
    kept_digest = current_digest;
  } else {
    // The file in place is damaged or gone: the last good copy stays the backup.
    std::string old = FileSha256Hex(backup);
    if (!old.empty() && (!recorded || Listed(digests, old))) kept_digest = old;
  }
  Sha256 digest;
  pieces([&](std::string_view piece) {
    digest.Add(piece);
    return true;
  });
  std::string new_digest = digest.Hex();
  // The same bytes as the file in place, which its record names first: nothing to do.
  if (keep_current && recorded && !digests.empty() && digests[0] == new_digest &&
      current_digest == new_digest)
    return true;
  std::string record = std::string(kDigestHeader) + new_digest + "\n";
  if (!kept_digest.empty()) record += kept_digest + "\n";
  if (!keep_current) {
    // Nothing good in place: the file first, then its digests. A crash between
    // leaves the new file with the old digests, and the last good copy (the
    // backup) is used.
    if (!WriteFileAtomically(path, pieces, why)) return false;
    return WriteFileAtomically(path + kDigestSuffix, record.data(), record.size(), why);
  }
  // The digests first: until the new file is in place, the one it replaces
  // is still among them, so a crash anywhere leaves a file that checks.
  if (!WriteFileAtomically(path + kDigestSuffix, record.data(), record.size(), why)) return false;
  if (!KeepAsBackup(path, backup, why)) return false;
  return WriteFileAtomically(path, pieces, why);
}

void RemoveChecked(const std::string& path) {
  for (const std::string& p : {path, path + kBackupSuffix, path + kDigestSuffix})
    std::remove(p.c_str());
}

std::string KeepAside(const std::string& path, std::string_view stamp) {
  std::string base = path + ".damaged-" + std::string(stamp);
  for (int n = 0; n < 100; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) continue;
    // link + unlink: never over a file that appeared meanwhile.
    if (link(path.c_str(), name.c_str()) == 0) {
      unlink(path.c_str());
      return name;
    }
    if (errno != EEXIST) break;
  }
  return std::string();
}

}  // namespace quillet
