#pragma once

// The settings as text: --export-settings and --import-settings.
#include "store/settings_text.h"
