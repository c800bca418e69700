#pragma once

#include <string>

namespace quillet {

// A function of a shared library loaded the first time it is asked for, so
// that a run that never needs the library (a pass without discovery or a
// keyring) never maps it and its dependencies. Null, with `error` naming
// the library, when it is not installed.
void* LoadFunction(const char* library, const char* name, std::string* error = nullptr);

template <typename F>
F* Function(const char* library, const char* name, std::string* error = nullptr) {
  return reinterpret_cast<F*>(LoadFunction(library, name, error));
}

}  // namespace quillet
