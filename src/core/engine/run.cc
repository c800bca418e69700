/*
 * Wraps the engine's user-facing helpers for one run so that each of them, Trace excepted, does
 * nothing once the run's token is cancelled; Sleep instead returns early on cancellation.
 */
#include "engine/run.h"

namespace quillet {

Run::Run(EngineCore& core, CancelToken& token)
    : channel(*this, core.clock(), &token), core_(core), token_(token) {}

void Run::Status(const std::string& text, int kind) {
  if (!cancelled()) core_.ui().ShowStatus(text, kind);
}

void Run::RecordInfo(std::string_view text, int kind, int account) {
  if (!cancelled()) core_.RecordInfo(text, kind, account);
}

void Run::Touch() {
  if (!cancelled()) core_.last_activity_tick = core_.clock().TickCount();
}

void Run::Sleep(uint32_t milliseconds) {
  SleepUnlessCancelled(core_.clock(), &token_, milliseconds);
}

void Run::Invalidate() {
  if (!cancelled()) core_.ui().Invalidate();
}

void Run::RedrawHistory() {
  if (!cancelled()) core_.ui().RedrawHistory();
}

void Run::Beep(BeepKind kind) {
  if (!cancelled()) core_.ui().Beep(kind);
}

void Run::Explain(const std::string& text) {
  if (!cancelled()) core_.ui().ExplainError(text);
}

MessageAnswer Run::Ask(const std::string& text, const std::string& caption, MessageIcon icon,
                       MessageButtons buttons) {
  // A cancelled run shows no dialog and answers as if the person declined: No for a yes/no
  // question, OK for any other.
  if (cancelled())
    return buttons == MessageButtons::kYesNo ? MessageAnswer::kNo : MessageAnswer::kOk;
  return core_.ui().ShowMessage(text, caption, icon, buttons);
}

void Run::Trace(std::string_view text) {
  core_.Trace(text);
}

void Run::Error(std::string_view text, bool for_account) {
  // A session records a few errors at most; a flood keeps its first ones.
  if (session_errors.size() < 16) session_errors.emplace_back(text);
  // Each error is still recorded while the run is live, even past the sixteen kept; an account
  // error names the run's current account, any other gets -1.
  RecordInfo(text, kKindError, for_account ? account_ : -1);
}

}  // namespace quillet
