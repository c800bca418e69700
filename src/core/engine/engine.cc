#include "quillet/engine.h"

#include "analysis/charset.h"
#include "engine/comm_thread.h"
#include "engine/engine_core.h"
#include "engine/message_processing.h"
#include "engine/supervisor.h"
#include "quillet/text.h"
#include "transport/digests.h"

namespace quillet {

Engine::Engine(Clock& clock, UiPort& ui, EngineOptions options)
    : core_(std::make_unique<EngineCore>(clock, ui, std::move(options.dirs), options.screen)),
      factory_(MailServices::Make) {
  core_->single_run = options.single_run;
}

Engine::Engine(std::unique_ptr<EngineCore> core, ServicesFactory factory)
    : core_(std::move(core)), factory_(std::move(factory)) {}

Engine::~Engine() {
  supervisor_.reset();
  worker_.reset();
}

void Engine::Load() {
  core_->LoadAll();
  Start();
}

void Engine::Start() {
  if (worker_ != nullptr) return;
  worker_ = std::make_unique<CommThread>(*core_, factory_);
  supervisor_ = std::make_unique<Supervisor>(*core_, *worker_, factory_);
}

bool Engine::Save(const WindowRect* window) {
  return core_->SaveAll(window);
}

const Settings& Engine::settings() const {
  return core_->settings;
}

bool Engine::BeginSettingsEdit() {
  if (core_->working != 0) return false;
  core_->working = 1;
  core_->config_open = 1;
  return true;
}

void Engine::ApplySettings(const Settings& edited) {
  core_->settings = edited;
  core_->SaveAll(nullptr);
}

void Engine::EndSettingsEdit() {
  core_->working = 0;
  core_->config_open = 0;
}

bool Engine::editing() const {
  return core_->config_open != 0;
}

void Engine::SetColumnWidths(std::span<const int> widths) {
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
      if (core_->working != 0) supervisor_->Watchdog();
      return true;
  }
  return false;
}

bool Engine::WaitIdle(std::chrono::milliseconds limit) {
  if (limit == std::chrono::milliseconds::max()) {
    worker_->WaitIdle();
    return true;
  }
  return worker_->WaitIdleFor(limit);
}

void Engine::Stop(std::chrono::milliseconds grace) {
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

std::string Engine::SummaryText() const {
  return supervisor_->SummaryText();
}

int Engine::SummaryKind() const {
  return supervisor_->SummaryKind();
}

std::string Engine::HistoryPath() const {
  return core_->paths.HistoryPath();
}

std::string ReadableText(std::string_view message) {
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
