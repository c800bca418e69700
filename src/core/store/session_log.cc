/*
 * Appends text to a log file opened privately for each write, under a mutex, and reports its size
 * in whole kilobytes, 0 when stat fails.
 */
#include "store/session_log.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/paths.h"

namespace quillet {

void SessionLog::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::FILE* f = OpenPrivateForAppend(path_);
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

long SessionLog::SizeKb() const {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return 0;
  return static_cast<long>(st.st_size / 1024);
}

}  // namespace quillet
