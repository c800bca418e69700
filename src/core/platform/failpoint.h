#pragma once

namespace quillet {

// A named moment at which the crash trials may kill the program: with
// QUILLET_CRASH_AT=name:n in the environment, the n-th time the program passes
// the point `name` it sends itself SIGKILL. Without it, nothing happens.
void Failpoint(const char* name);

}  // namespace quillet
