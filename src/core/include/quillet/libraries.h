#pragma once

// Shared libraries loaded the first time they are needed, for front ends too.
#include "platform/dynamic_library.h"
