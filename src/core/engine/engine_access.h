#pragma once

#include <memory>

#include "engine/engine_core.h"
#include "engine/protocols.h"
#include "quillet/engine.h"

namespace quillet {

// The engine's insides, for its own tests: an engine over a given core and
// protocol objects, and the core of an engine.
struct EngineAccess {
  static std::unique_ptr<Engine> Make(std::unique_ptr<EngineCore> core, ServicesFactory factory) {
    std::unique_ptr<Engine> engine(new Engine(std::move(core), std::move(factory)));
    engine->Start();
    return engine;
  }
  static EngineCore& Core(Engine& engine) { return *engine.core_; }
};

}  // namespace quillet
