#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/engine_core.h"
#include "engine/protocols.h"
#include "platform/cancellation.h"

namespace quillet {

// The communication thread: runs one pass command at a time for the window.
//
// Handshake. Launch() and the worker meet under one mutex. Launch() refuses
// while a command is pending or `working` is set; otherwise it stores the
// command and sets `pending`. The worker takes the command, clears `pending`
// and raises `busy` and `working` in the same critical section, so there is no
// moment in which a second Launch() could be accepted before the first command
// is visibly running: a command is never lost by being overwritten and never
// run twice, because `pending` is consumed exactly once.
//
// Restart. The watchdog cancels the running worker: its sockets are shut down
// and every blocking point returns at once (see CancelToken), so it unwinds
// within moments; the watchdog waits up to the given time for that, then
// starts a fresh idle worker. From the moment of cancellation the old worker
// writes no shared state: the engine's helpers drop its status texts, history
// entries and UI calls, it saves no UIDL store, changes no stored IDs, results
// or counters, and it never touches `busy` or `working` again. Its run (token,
// connection, reply, message record) and protocol objects are its own, so even
// a worker that outlives the wait shares nothing with the fresh one.
class CommThread {
 public:
  // `factory` makes each worker's protocol objects.
  CommThread(EngineCore& engine, ServicesFactory factory);
  ~CommThread();
  CommThread(const CommThread&) = delete;
  CommThread& operator=(const CommThread&) = delete;

  bool Launch(int command);
  // Runs `task` on the worker between two commands (never during one), in
  // the order posted; a settings change is made this way, so that nothing
  // but the worker writes the engine's state while a pass runs. Tasks still
  // queued when the worker is restarted are dropped.
  void Post(std::function<void()> task);
  // Claims the engine for the front end (a settings edit): false while a
  // command is pending or runs; otherwise no command starts until Release().
  bool Claim();
  void Release();
  void WaitIdle();
  // Waits at most `limit` for the running command; true when idle.
  bool WaitIdleFor(std::chrono::milliseconds limit);
  // Cancels the running command and starts a fresh, idle worker. Returns true
  // when the old worker ended within `wait`.
  bool Restart(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // A number that identifies the current worker (1 for the first).
  int worker_id() const { return worker_id_; }

 private:
  struct Worker;
  std::shared_ptr<Worker> StartWorker();

  EngineCore& engine_;
  ServicesFactory factory_;
  std::shared_ptr<Worker> worker_;
  int worker_id_ = 0;
};

}  // namespace quillet
