/*
 * Runs pass commands and posted tasks on one worker thread, meeting the caller under the Worker's
 * mutex. Launch, Post, Claim, Release and the waits all read or change the Worker's flags under
 * that lock. Main takes queued tasks before a pending command and notifies `idle` after each.
 * Restart cancels the current Worker's token, waits for its `finished`, then puts a fresh Worker
 * in `worker_`, so every call after it reaches the new one. An old Worker stays alive as long as
 * its thread holds it.
 */
#include "engine/comm_thread.h"

#include "engine/forwarding_pass.h"
#include "engine/run.h"

namespace quillet {

struct CommThread::Worker {
  EngineCore* engine = nullptr;
  ServicesFactory factory;
  CancelToken token;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  bool pending = false;
  bool running = false;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool finished = false;
  std::thread thread;

  void Main();
};

void CommThread::Worker::Main() {
  // Everything the run uses is made here and belongs to this thread alone.
  Run run(*engine, token);
  std::unique_ptr<RunServices> services = factory(run);
  ForwardingPass pass(run, services->protocols(), &services->processor());
  for (;;) {
    int command;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Woken only when there is something to do. A stopping or cancelled worker leaves at once,
      // dropping any queued tasks and a pending command.
      wake.wait(lock,
                [this] { return pending || stopping || token.cancelled() || !tasks.empty(); });
      if (stopping || token.cancelled()) break;
      if (!tasks.empty()) {
        task = std::move(tasks.front());
        tasks.pop_front();
        running = true;
      }
    }
    if (task) {
      task();
      {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
      }
      idle.notify_all();
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The lock was let go after the first section, so Restart may have cleared `pending` in
      // between; then there is nothing to run.
      if (!pending) continue;
      pending = false;
      command = engine->pass_command;
      if (engine->busy != 0) {
        // Another run still holds the engine: the command is dropped.
        lock.unlock();
        engine->Trace("****:" + FormatTimeStamp(engine->clock().LocalTime()) +
                      "ERROR REPORT: Launching thread rejected by semaphore.\r\n");
        // The dropped command still consumed `pending`, so waiters are told the worker is idle
        // again.
        idle.notify_all();
        continue;
      }
      engine->busy = 1;
      engine->working = 1;
      running = true;
    }
    pass.ExecuteCommand(command);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // A cancelled run leaves `busy` to the watchdog.
      if (!token.cancelled()) engine->busy = 0;
      running = false;
    }
    idle.notify_all();
  }
  // The protocol objects are released before `finished` is raised, so they are gone by the time
  // Restart sees it.
  services.reset();
  std::lock_guard<std::mutex> lock(mutex);
  finished = true;
  idle.notify_all();
}

CommThread::CommThread(EngineCore& engine, ServicesFactory factory)
    : engine_(engine), factory_(std::move(factory)) {
  worker_ = StartWorker();
}

std::shared_ptr<CommThread::Worker> CommThread::StartWorker() {
  auto worker = std::make_shared<Worker>();
  worker->engine = &engine_;
  worker->factory = factory_;
  ++worker_id_;
  // The thread holds the worker too, so an abandoned one stays valid to its end.
  worker->thread = std::thread([worker] { worker->Main(); });
  return worker;
}

// Stopping is not cancelling: the worker checks `stopping` only between commands, so a running
// command is waited for by the join. Tasks still queued are dropped.
CommThread::~CommThread() {
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake.notify_all();
  worker_->thread.join();
}

bool CommThread::Launch(int command) {
  Worker& w = *worker_;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    // `working` is set by Claim() or by a command the worker took, so no second command and no
    // command during a settings edit is accepted.
    if (w.pending || engine_.working != 0) return false;
    engine_.pass_command = command;
    w.pending = true;
  }
  w.wake.notify_all();
  return true;
}

void CommThread::Post(std::function<void()> task) {
  Worker& w = *worker_;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.tasks.push_back(std::move(task));
  }
  w.wake.notify_all();
}

bool CommThread::Claim() {
  Worker& w = *worker_;
  std::lock_guard<std::mutex> lock(w.mutex);
  // Under the worker's lock: a command launched a moment ago is pending here
  // even before the worker raised `working`.
  if (w.pending || w.running || engine_.working != 0) return false;
  // Held until Release(); Launch() refuses meanwhile.
  engine_.working = 1;
  return true;
}

void CommThread::Release() {
  Worker& w = *worker_;
  std::lock_guard<std::mutex> lock(w.mutex);
  engine_.working = 0;
}

void CommThread::WaitIdle() {
  Worker& w = *worker_;
  std::unique_lock<std::mutex> lock(w.mutex);
  // Idle means no command pending, nothing running and no task queued. Main notifies after each
  // task, each command and each rejected command.
  w.idle.wait(lock, [&w] { return !w.pending && !w.running && w.tasks.empty(); });
}

bool CommThread::WaitIdleFor(std::chrono::milliseconds limit) {
  Worker& w = *worker_;
  std::unique_lock<std::mutex> lock(w.mutex);
  return w.idle.wait_for(lock, limit, [&w] { return !w.pending && !w.running && w.tasks.empty(); });
}

bool CommThread::Restart(std::chrono::milliseconds wait) {
  std::shared_ptr<Worker> old = worker_;
  old->token.Cancel();
  {
    std::lock_guard<std::mutex> lock(old->mutex);
    // A command launched but not yet taken is dropped, not carried over to the new worker.
    old->pending = false;
  }
  old->wake.notify_all();
  bool ended;
  {
    std::unique_lock<std::mutex> lock(old->mutex);
    // Main raises `finished` only after leaving its loop and releasing its services. A worker that
    // is still stuck past `wait` is detached instead of joined.
    ended = old->idle.wait_for(lock, wait, [&old] { return old->finished; });
  }
  if (ended)
    old->thread.join();
  else
    old->thread.detach();  // it unwinds on its own and writes nothing shared
  // The new worker starts idle with its own token; worker_id() grows by one.
  worker_ = StartWorker();
  return ended;
}

}  // namespace quillet
