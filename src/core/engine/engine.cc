/*
 * Gives the front end one object over an EngineCore, one CommThread worker and one Supervisor.
 * Commands and timers go to the Supervisor. Settings changes made while the engine runs are posted
 * to the worker through RunOnWorker, so they happen between passes. The settings editor instead
 * claims the engine with BeginSettingsEdit and EndSettingsEdit. Status accessors read the core's
 * fields directly. A few free functions convert Japanese text between JIS, Shift JIS and UTF-8.
 */
#include "quillet/engine.h"

#include <future>
#include <memory>

#include "analysis/charset.h"
#include "engine/comm_thread.h"
#include "engine/engine_core.h"
#include "engine/message_processing.h"
#include "engine/supervisor.h"
#include "quillet/text.h"
#include "store/settings_text.h"
#include "transport/digests.h"

namespace quillet {

Engine::Engine(Clock& clock, UiPort& ui, EngineOptions options)
    : core_(std::make_unique<EngineCore>(clock, ui, std::move(options.dirs), options.screen)),
      factory_(MailServices::Make) {
  core_->single_run = options.single_run;
}

// This constructor does not start the worker; EngineAccess::Make calls Start() itself.
Engine::Engine(std::unique_ptr<EngineCore> core, ServicesFactory factory)
    : core_(std::move(core)), factory_(std::move(factory)) {}

Engine::~Engine() {
  // The Supervisor was given the worker, so it is destroyed first. The CommThread destructor then
  // waits for any running command to end.
  supervisor_.reset();
  worker_.reset();
}

void Engine::Load() {
  core_->LoadAll();
  Start();
}

void Engine::Start() {
  // A second call does nothing, so Load() after EngineAccess::Make starts nothing twice.
  if (worker_ != nullptr) return;
  worker_ = std::make_unique<CommThread>(*core_, factory_);
  supervisor_ = std::make_unique<Supervisor>(*core_, *worker_, factory_);
}

bool Engine::Save(const WindowRect* window) {
  // Called between passes (the worker is idle or stopped).
  if (core_->SettingsChangedOnDisk()) core_->ReloadSettings();
  return core_->SaveAll(window);
}

namespace {

// Runs `task` on the worker between passes and waits for it; false (with
// `error`) when it did not end within `limit` or was dropped with a
// restarted worker.
bool RunOnWorker(CommThread& worker, std::function<void()> task, std::chrono::milliseconds limit,
                 std::string& error) {
  // The promise is shared so that it lives with the posted task. When a restart drops the task,
  // the promise is destroyed unfulfilled, which makes the future ready with a broken-promise
  // error; done.get() turns that into the second error below.
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> done = promise->get_future();
  worker.Post([task = std::move(task), promise] {
    task();
    promise->set_value();
  });
  // On a time-out the task stays queued and may still run later.
  if (done.wait_for(limit) != std::future_status::ready) {
    error = "the running pass did not end in time; try again later";
    return false;
  }
  try {
    done.get();
  } catch (const std::future_error&) {
    error = "the engine was restarted meanwhile; try again";
    return false;
  }
  return true;
}

}  // namespace

bool Engine::ApplySettingsText(std::string_view text, std::string& error,
                               std::vector<std::string>* warnings,
                               std::chrono::milliseconds limit) {
  struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
  };
  // The task may outlive a wait that gave up: it owns what it writes.
  auto outcome = std::make_shared<Outcome>();
  EngineCore* core = core_.get();
  // The text is copied because the view may not outlive the call.
  auto apply = [core, outcome, copy = std::string(text)] {
    // Edits a copy, so an import that fails leaves the engine's settings as they were.
    auto edited = std::make_unique<Settings>(core->settings);
    if (!ImportSettingsText(copy, *edited, outcome->error, ImportScope::kAll, &outcome->warnings))
      return;
    ApplyFixUps(*edited, core->screen());
    core->settings = *edited;
    outcome->ok = core->SaveAll(nullptr);
    if (!outcome->ok) {
      outcome->error = "the settings could not be saved (see the history)";
      return;
    }
    core->RecordInfo("Imported settings were applied and saved.", kKindInformation, -1);
  };
  // `outcome` is read only after the task has run.
  if (!RunOnWorker(*worker_, apply, limit, error)) return false;
  if (warnings != nullptr) *warnings = outcome->warnings;
  error = outcome->error;
  return outcome->ok;
}

int Engine::RetryRefused() {
  auto count = std::make_shared<int>(0);
  EngineCore* core = core_.get();
  std::string error;
  bool ran = RunOnWorker(
      *worker_,
      [core, count] {
        // `true` retries every refused mail, whatever the forwarding settings were when it was
        // refused.
        for (int k = 0; k < kAccountCount; ++k) *count += core->RetryRefused(k, true);
        if (*count == 0) return;
        core->RecordInfo(std::to_string(*count) +
                             " mail(s) the relay refused are forwarded again with the next pass.",
                         kKindInformation, -1);
        // Saved only when something was queued again.
        core->SaveUidl();
      },
      std::chrono::minutes(10), error);
  // A time-out or a dropped task gives 0, even if the task runs later.
  return ran ? *count : 0;
}

bool Engine::ReloadSettings(bool force) {
  if (!force && !core_->SettingsChangedOnDisk()) return false;
  EngineCore* core = core_.get();
  std::string error;
  return RunOnWorker(
      *worker_, [core] { core->ReloadSettings(); }, std::chrono::minutes(10), error);
}

const Settings& Engine::settings() const {
  return core_->settings;
}

bool Engine::BeginSettingsEdit() {
  // Fails while a command is pending or running.
  if (!worker_->Claim()) return false;
  core_->config_open = 1;
  return true;
}

// Writes directly to the core's settings, which is only valid between BeginSettingsEdit and
// EndSettingsEdit.
void Engine::ApplySettings(const Settings& edited) {
  core_->settings = edited;
  core_->SaveAll(nullptr);
}

void Engine::EndSettingsEdit() {
  core_->config_open = 0;
  worker_->Release();
}

bool Engine::editing() const {
  return core_->config_open != 0;
}

void Engine::SetColumnWidths(std::span<const int> widths) {
  // At most six widths are taken. A width below 1 becomes 100.
  for (size_t c = 0; c < widths.size() && c < 6; ++c)
    core_->settings.global.history_column_widths[c] =
        static_cast<int16_t>(widths[c] < 1 ? 100 : widths[c]);
}

bool Engine::WindowCreated() {
  return supervisor_->WindowCreated();
}

bool Engine::Execute(Command command) {
  switch (command) {
    case Command::kStartForwarding:
      return supervisor_->StartForwarding();
    case Command::kTick:
      supervisor_->OnPassTimer();
      return true;
    case Command::kStartupTimer:
      supervisor_->OnStartupTimer();
      return true;
    case Command::kQuit:
      return supervisor_->Quit();
    case Command::kWatchdog:
      // The watchdog acts only while a command is marked as working.
      if (core_->working != 0) supervisor_->Watchdog();
      return true;
  }
  return false;
}

bool Engine::WaitIdle(std::chrono::milliseconds limit) {
  // milliseconds::max() means wait without limit.
  if (limit == std::chrono::milliseconds::max()) {
    worker_->WaitIdle();
    return true;
  }
  return worker_->WaitIdleFor(limit);
}

void Engine::Stop(std::chrono::milliseconds grace) {
  // The run is cancelled only if it is still busy once `grace` has passed.
  if (!worker_->WaitIdleFor(grace)) supervisor_->CancelRun();
}

bool Engine::working() const {
  return core_->working != 0;
}

bool Engine::started() const {
  return core_->started == 1;
}

bool Engine::startup_refused() const {
  return core_->startup_refused;
}

int Engine::error_count() const {
  return core_->history().error_count();
}

int Engine::forwarded_count() const {
  return core_->forwarded_count;
}

int Engine::connection_count() const {
  return core_->connection_count;
}

bool Engine::responsive() const {
  if (core_->working == 0) return true;
  const GlobalSettings& g = core_->settings.global;
  // Without the watchdog a stuck session still ends at its time-outs; ten
  // minutes (the watchdog's least) is the measure then.
  uint64_t minutes = g.watchdog_enabled != 0 && g.watchdog_minutes > 10 ? g.watchdog_minutes : 10;
  // Unsigned: a wrapped tick count still gives the time since.
  uint32_t idle = core_->clock().TickCount() - core_->last_activity_tick;
  return idle <= 2 * minutes * 60000u;
}

std::string Engine::SummaryText() const {
  return supervisor_->SummaryText();
}

int Engine::SummaryKind() const {
  return supervisor_->SummaryKind();
}

std::string Engine::HistoryPath() const {
  return core_->paths.HistoryPath();
}

std::string Engine::DataDirectory() const {
  return core_->paths.DataDirectory();
}

std::string ReadableText(std::string_view message) {
  // JIS text is first converted to Shift JIS, because the UTF-8 conversion takes Shift JIS.
  std::string sjis = HasJisEscape(message) ? JisToSjisPlain(message) : std::string(message);
  return SjisToUtf8(sjis);
}

std::string JapaneseBody(std::string_view sjis) {
  return SjisToJis(sjis, sjis.size() * 4 + 16);
}

std::string JapaneseHeader(std::string_view sjis) {
  return EncodeHeaderJis(sjis, kCharsetSjis);
}

std::string DisplayText(std::string_view history_text) {
  return DecodeWordsToUtf8(history_text, true);
}

std::string Base64(std::string_view bytes) {
  return Base64EncodeBytes(bytes.data(), bytes.size());
}

}  // namespace quillet
