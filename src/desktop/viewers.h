#pragma once

#include <QDialog>
#include <QString>
#include <QTableWidgetItem>

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace quillet {

// A history cell that sorts the way the lists do: the size column by its
// leading number, the date column by the order of recording, the rest as text.
class HistoryCell : public QTableWidgetItem {
 public:
  HistoryCell(const QString& text, int column, int order)
      : QTableWidgetItem(text), column_(column), order_(order) {}
  bool operator<(const QTableWidgetItem& other) const override;

 private:
  static long LeadingNumber(const QString& s);
  int column_;
  int order_;
};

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
