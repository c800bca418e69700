#pragma once

namespace quillet {

// The commands a front end gives the engine.
enum class Command {
  kStartForwarding,  // "Start forwarding": the start-up run of every account
  kTick,             // the one-minute timer: the passes of the accounts that are due
  kStartupTimer,     // the start-up timer: as kStartForwarding, and the timer stops
  kQuit,             // the quit sequence
  kWatchdog,         // restarts a run that has made no progress for too long
};

}  // namespace quillet
