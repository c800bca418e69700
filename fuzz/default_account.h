// The account the fuzzers start from: the defaults, repaired as at start-up.
#pragma once

#include <memory>

#include "model/settings.h"

namespace quillet::fuzz {

inline const Account& DefaultAccount() {
  static const std::unique_ptr<Settings> defaults = [] {
    auto s = std::make_unique<Settings>();
    ApplyDefaults(*s, ScreenSize{});
    ApplyFixUps(*s, ScreenSize{});
    return s;
  }();
  return defaults->accounts[0];
}

}  // namespace quillet::fuzz
