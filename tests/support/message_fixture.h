#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/header_parser.h"
#include "model/message_record.h"
#include "model/settings.h"

namespace quillet::testing {

// Loads `text` into the record as the loader does and, unless told
// otherwise, parses the headers.
inline void LoadMessage(MessageRecord& r, std::string_view text, bool parse = true) {
  r.Clear();
  r.Load(std::string(text));
  if (parse) ParseMessageHeaders(r);
}

// A default account, as a fresh settings file gives it.
inline std::unique_ptr<Account> DefaultAccount() {
  auto s = std::make_unique<Settings>();
  ApplyDefaults(*s, ScreenSize{});
  ApplyFixUps(*s, ScreenSize{});
  return std::make_unique<Account>(s->accounts[0]);
}

}  // namespace quillet::testing
