/*
 * Lets a watchdog stop a blocked run: Cancel sets a flag, makes an eventfd readable and shuts down
 * the registered sockets, whose set is kept under a mutex.
 */
#include "platform/cancellation.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet {

CancelToken::CancelToken() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
  if (event_fd_ >= 0) close(event_fd_);
}

void CancelToken::Cancel() {
  // The flag is set before locking, so a socket that AddSocket registers concurrently is either
  // shut down here or sees the flag there.
  cancelled_ = true;
  if (event_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(event_fd_, &one, sizeof one);
    (void)ignored;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
}

void CancelToken::AddSocket(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_.insert(fd);
  if (cancelled_) shutdown(fd, SHUT_RDWR);
}

void CancelToken::RemoveSocket(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_.erase(fd);
}

void SleepUnlessCancelled(Clock& clock, const CancelToken* token, uint32_t milliseconds) {
  if (token == nullptr) return clock.Sleep(milliseconds);
  while (milliseconds > 0 && !token->cancelled()) {
    // Slices are at most 100 ms: a 250 ms sleep becomes 100, 100 and 50.
    uint32_t slice = milliseconds < 100 ? milliseconds : 100;
    clock.Sleep(slice);
    milliseconds -= slice;
  }
}

}  // namespace quillet
