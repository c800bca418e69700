#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace quillet {

// Opens a page of the help (or the readme) with the system's handler, and
// in a window of the program's own when the system has none.
void OpenPage(const QString& path, QWidget* parent);

// The whole history file in a sortable table with the status icons,
// filtered by account and by text: the program's own log viewer.
class HistoryViewer : public QDialog {
  Q_OBJECT

 public:
  HistoryViewer(const QString& path, QWidget* parent);
  QTableWidget* table() { return table_; }
  QComboBox* account() { return account_; }
  QLineEdit* filter() { return filter_; }
  // Reads the file again.
  void Reload();

 private:
  void Filter();

  QString path_;
  QTableWidget* table_ = nullptr;
  QComboBox* account_ = nullptr;
  QLineEdit* filter_ = nullptr;
};

}  // namespace quillet
