#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "quillet/settings.h"

namespace quillet {

// quilletpost --history [--account N] [--since DATE] [--errors] [--json]:
// the history log in UTF-8, one line per entry (or one JSON object per line),
// oldest first. `args` are the options after --history. 0, or 2 for a wrong
// command line.
int ShowHistory(const Directories& dirs, const std::vector<std::string>& args, std::FILE* out,
                std::FILE* err);

}  // namespace quillet
