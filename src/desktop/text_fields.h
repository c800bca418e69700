#pragma once

#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace quillet {

// Whether every character of `text` has a Shift_JIS form, the only text the
// settings file can hold.
bool FitsShiftJis(const QString& text);

// Keeps a field to what the settings file can hold: a character without a
// Shift_JIS form is refused as it is typed (or pasted), and a short note
// beside the field says why, until the next edit that is taken.
void GuardShiftJis(QLineEdit* edit);
void GuardShiftJis(QPlainTextEdit* edit);
// Shows a stored text in a guarded box: what was stored is taken as it is.
void SetGuardedText(QPlainTextEdit* edit, const QString& text);

// The note of a guarded field (null before it was first needed).
QWidget* ShiftJisNote(QWidget* field);

inline constexpr char kShiftJisNote[] = "Only characters of Shift_JIS can be stored here.";

}  // namespace quillet
