/*
 * Decides, from the front end's thread, when the worker thread gets a command. It launches only
 * while engine_.working is 0, and the pass timer runs a watchdog that restarts a worker whose
 * activity has stalled too long. It also keeps a run, services and pass of its own for the quit
 * sequence on this thread, and builds the status line's text and kind from the engine's counters.
 */
#include "engine/supervisor.h"

#include <cstdio>

#include "platform/version.h"

namespace quillet {

// window_pass_ uses the protocols and processor of the services built from window_run_, which in
// turn uses window_token_.
Supervisor::Supervisor(EngineCore& engine, CommThread& worker, const ServicesFactory& factory)
    : engine_(engine),
      worker_(worker),
      window_run_(engine, window_token_),
      window_services_(factory(window_run_)),
      window_pass_(window_run_, window_services_->protocols(), &window_services_->processor()) {}

void Supervisor::TraceSupervision(const std::string& text) {
  engine_.Trace(text);
}

bool Supervisor::WindowCreated() {
  if (engine_.settings.global.debug_logging != 0) {
    engine_.RecordInfo(std::string(kProductBanner) +
                           " Logging option for debug is enabled.: quillet_session.log : " +
                           std::to_string(engine_.session_log().SizeKb()) + " kbyte",
                       kKindError, -1);
  }
  if (engine_.settings.global.connect_at_startup == 0) return false;
  engine_.RecordInfo("Starting up automatically.", kKindInformation, -1);
  return true;
}

bool Supervisor::Launch(int command) {
  if (engine_.working != 0) return false;
  // The history is halved before every launch, whether or not the worker then takes the command.
  engine_.history().HalveHistory();
  return worker_.Launch(command);
}

void Supervisor::OnPassTimer() {
  // A timer tick during a pass queues no other pass; it only gives the watchdog a look.
  if (engine_.working != 0) {
    Watchdog();
    return;
  }
  Launch(kCommandTick);
}

void Supervisor::OnStartupTimer() {
  if (engine_.working == 0) Launch(kCommandStartupTimer);
}

bool Supervisor::StartForwarding() {
  if (engine_.working != 0) return false;
  bool launched = Launch(kCommandStartForwarding);
  // Touching resets the activity time, so the watchdog measures from this launch.
  if (launched) window_run_.Touch();
  return launched;
}

void Supervisor::Watchdog() {
  const GlobalSettings& g = engine_.settings.global;
  if (g.watchdog_enabled == 0 || engine_.config_open != 0) return;
  // Minutes become milliseconds: 10 minutes gives a limit of 600000.
  uint32_t limit = static_cast<uint32_t>(g.watchdog_minutes) * 60000u;
  uint32_t now = engine_.clock().TickCount();
  uint32_t last = engine_.last_activity_tick;
  if (now < last) {
    engine_.last_activity_tick = now;  // the tick count wrapped: start measuring again
    return;
  }
  uint32_t idle = now - last;
  char line[128];
  std::snprintf(line, sizeof line,
                "####: A timer event comes while the com thread is busy. : tick = %u/%u\r\n", idle,
                limit);
  TraceSupervision(line);
  // With that limit, 600000 ms of idleness still passes, and 600001 restarts the worker.
  if (idle <= limit) return;
  engine_.working = 0;
  TraceSupervision("####: Cancelling com thread... :");
  TraceSupervision(" done : retcode=1\r\n");
  // Restart waits up to restart_wait_ for the cancelled worker; its result only chooses the trace
  // line.
  bool ended = worker_.Restart(restart_wait_);
  // One write: the cancelled worker may still be tracing as it unwinds.
  TraceSupervision(
      std::string("####: Waiting termination... :") +
      (ended ? " done : retcode=0 :WAIT_OBJECT_0\r\n" : " done : retcode=258 :WAIT_TIMEOUT\r\n"));
  TraceSupervision("####: Creating thread... :");
  TraceSupervision(" done : ID=" + std::to_string(worker_.worker_id()) + "\r\n");
  engine_.RecordInfo(
      "Because the communication thread is busy for over specified time, it has been rebooted.",
      kKindError, -1);
  engine_.busy = 0;
}

void Supervisor::CancelRun() {
  engine_.working = 0;
  worker_.Restart(restart_wait_);
  engine_.busy = 0;
}

bool Supervisor::Quit() {
  if (engine_.working != 0) {
    engine_.ui().Beep(BeepKind::kExclamation);
    return false;
  }
  if (engine_.settings.global.confirm_quit != 0) {
    MessageAnswer answer =
        engine_.ui().ShowMessage("Do you wish to quit QuilletPost?", "QuilletPost",
                                 MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageAnswer::kYes) return false;
    // A timer may launch a pass while the question is open, so working is checked again before
    // anything is deleted.
    if (engine_.working != 0) {
      engine_.ui().Beep(BeepKind::kExclamation);
      return false;
    }
  }
  // Runs on window_run_ and its own services, not on the worker's run.
  window_pass_.DeleteAllOnQuit();
  return true;
}

std::string Supervisor::SummaryText() const {
  // The counters are shown only while started is exactly 1.
  if (engine_.started != 1) return "Disconnected";
  char text[128];
  std::snprintf(text, sizeof text, "Ready.. : %d mails forwarded (Connection: %d times)",
                engine_.forwarded_count.load(), engine_.connection_count.load());
  return text;
}

int Supervisor::SummaryKind() const {
  return engine_.started == 1 ? kStatusReady : kStatusDisconnected;
}

}  // namespace quillet
