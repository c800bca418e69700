#pragma once

// The version, as the build sets it: kVersion, kProductBanner, kProductTitle.
#include "platform/version.h"
