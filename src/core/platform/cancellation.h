#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/clock.h"

namespace quillet {

// Cancellation of one worker's run. The watchdog cancels; whatever the run
// blocks on notices: its sockets are shut down, socket waits include
// `event_fd()`, sleeps are cut short and name lookups are no longer waited for.
// The token is handed to each part of the run that can block; there is no
// hidden per-thread token.
class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void Cancel();
  bool cancelled() const { return cancelled_; }
  // Readable once cancelled (-1 when no descriptor could be had).
  int event_fd() const { return event_fd_; }
  // Sockets the run has open; cancelling shuts them down (their owner closes them).
  void AddSocket(int fd);
  void RemoveSocket(int fd);

 private:
  std::atomic<bool> cancelled_{false};
  int event_fd_ = -1;
  std::mutex mutex_;
  std::set<int> sockets_;
};

// True when `token` is given and cancelled.
inline bool IsCancelled(const CancelToken* token) {
  return token != nullptr && token->cancelled();
}

// Sleeps on `clock` in slices, so a cancelled run stops waiting within a
// tenth of a second.
void SleepUnlessCancelled(Clock& clock, const CancelToken* token, uint32_t milliseconds);

}  // namespace quillet
