/*
 * Resolves a symbol from a shared library, opening each library once and keeping its handle for
 * the rest of the program.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace quillet {

void* LoadFunction(const char* library, const char* name, std::string* error) {
  static std::mutex mutex;
  static std::map<std::string, void*> handles;
  std::lock_guard<std::mutex> lock(mutex);
  void*& handle = handles[library];
  // A failed dlopen leaves the handle null, so a later call tries again.
  if (handle == nullptr) handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  void* function = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (function == nullptr && error != nullptr)
    *error = std::string(library) + " is not installed (" + name + " not found)";
  return function;
}

}  // namespace quillet
