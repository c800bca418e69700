/*
 * Keeps settings text fields to characters that have a Shift_JIS form. A line edit gets a
 * validator that refuses such input, which makes Qt emit inputRejected to show a note, while
 * textEdited hides it again. A plain-text box keeps its last accepted text in the
 * "shift_jis_taken" property and puts it back on any change that does not fit. The note is one
 * QLabel per field, made on first need in the field's window and found again through the
 * "shift_jis_note" property.
 */
#include "text_fields.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QValidator>
#include <algorithm>

#include "quillet/settings.h"

namespace quillet {
namespace {

class ShiftJisValidator : public QValidator {
 public:
  explicit ShiftJisValidator(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int&) const override {
    // Invalid rather than Intermediate, so QLineEdit drops the keystroke or paste and emits
    // inputRejected.
    return FitsShiftJis(input) ? Acceptable : Invalid;
  }
};

// The note lies under the field's right end, over whatever is below it, in
// the field's window; the field knows it by a property.
void ShowNote(QWidget* field) {
  auto* note = qobject_cast<QLabel*>(ShiftJisNote(field));
  if (note == nullptr) {
    // Parented to the window, not the field, so it may hang below the field without being clipped.
    note = new QLabel(kShiftJisNote, field->window());
    note->setObjectName("shift_jis_note");
    note->setStyleSheet(
        "QLabel { background: palette(tooltip-base); color: palette(tooltip-text);"
        " border: 1px solid palette(mid); padding: 2px 4px; }");
    field->setProperty("shift_jis_note", QVariant::fromValue(static_cast<QObject*>(note)));
  }
  note->adjustSize();
  QWidget* window = note->parentWidget();
  QPoint at = field->mapTo(window, QPoint(field->width() - note->width(), field->height()));
  // Clamped at 0 so a note wider than a field near the left edge stays inside the window.
  note->move(std::max(at.x(), 0), at.y());
  note->raise();
  note->show();
}

void HideNote(QWidget* field) {
  if (QWidget* note = ShiftJisNote(field)) note->hide();
}

}  // namespace

bool FitsShiftJis(const QString& text) {
  std::string sjis;
  // The converted bytes are discarded; only whether the conversion is exact matters.
  return Utf8ToSjisExactly(text.toStdString(), sjis);
}

QWidget* ShiftJisNote(QWidget* field) {
  return qobject_cast<QWidget*>(field->property("shift_jis_note").value<QObject*>());
}

void GuardShiftJis(QLineEdit* edit) {
  edit->setValidator(new ShiftJisValidator(edit));
  QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit] { ShowNote(edit); });
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] { HideNote(edit); });
}

void SetGuardedText(QPlainTextEdit* edit, const QString& text) {
  // Blocked so the guard's textChanged handler does not judge the stored text, which is taken as
  // it is.
  QSignalBlocker block(edit);
  edit->setPlainText(text);
  edit->setProperty("shift_jis_taken", text);
}

void GuardShiftJis(QPlainTextEdit* edit) {
  // A plain-text box has no validator: an edit that brings a character the
  // file cannot hold is taken back.
  edit->setProperty("shift_jis_taken", edit->toPlainText());
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
    QString text = edit->toPlainText();
    if (FitsShiftJis(text)) {
      edit->setProperty("shift_jis_taken", text);
      HideNote(edit);
      return;
    }
    QString taken = edit->property("shift_jis_taken").toString();
    // Moves the cursor back by the length the refused edit added; with "abc" taken and "xy" pasted
    // after "a", text is "axybc", cursor 3, giving 3 - 2 = 1, just after "a".
    int cursor = edit->textCursor().position() - static_cast<int>(text.size() - taken.size());
    // Without the blocker, setPlainText would emit textChanged and rerun this handler.
    QSignalBlocker block(edit);
    edit->setPlainText(taken);
    QTextCursor c = edit->textCursor();
    // Clamped because an edit that shortened the text can leave the computed position outside the
    // restored text.
    c.setPosition(std::clamp(cursor, 0, static_cast<int>(taken.size())));
    edit->setTextCursor(c);
    ShowNote(edit);
  });
}

}  // namespace quillet
