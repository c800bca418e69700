#pragma once

// The settings as front ends see them: the settings record and its field
// table with the range of each setting, the settings file, and the text form
// of the internal Shift_JIS.
#include "model/settings.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "store/settings_file.h"
