#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"

namespace quillet {

// The settings as plain ASCII text: [global] and [account.0] to [account.9],
// one "field = value" line per field in file order, reserved areas left out,
// each account followed by its connection fields.
std::string ExportSettingsText(const Settings& s);
// Only the connection fields, and only of the accounts whose connection is
// not the default: the text of the file beside the settings file.
std::string ExportConnectionText(const Settings& s);

// A text value as a person would type it in the settings text: in double
// quotes, with backslash, double quote and control characters escaped, so
// that no value, whatever it holds, can end its line.
std::string QuoteTypedText(std::string_view text);

// The longest text a connection field takes.
inline constexpr size_t kConnectionTextLimit = 4095;

enum class ImportScope { kAll, kConnectionOnly };
// Applies the fields named in `text` over `s`. On the first malformed line,
// unknown section or field, over-long text or text without a Shift_JIS form,
// returns false with `error` naming the line, and leaves `s` untouched.
// The text is UTF-8 (a byte order mark is allowed): texts are stored in the
// settings file's Shift_JIS. A value outside a setting's range is brought
// into it as the preferences do, and said in `*warnings`, as is a CA file
// that cannot be read or a forwarding address without an "@".
bool ImportSettingsText(std::string_view text, Settings& s, std::string& error,
                        ImportScope scope = ImportScope::kAll,
                        std::vector<std::string>* warnings = nullptr);

}  // namespace quillet
