/*
 * Opens help pages and shows the history log. OpenPage hands a file to the desktop and falls back
 * to its own non-modal browser window. HistoryViewer reads the semicolon-separated history file
 * into a table with one row per "V1" record, each cell a HistoryCell carrying its column and file
 * order so that sorting follows numbers and recording order. The account box and the find box only
 * hide rows; Reload rebuilds the rows and the account list, keeps the chosen account if it still
 * exists, and then applies the filter again.
 */
#include "viewers.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "icons.h"
#include "quillet/text.h"

namespace quillet {

// Reload fills every cell with a HistoryCell, which the cast relies on.
bool HistoryCell::operator<(const QTableWidgetItem& other) const {
  const auto& o = static_cast<const HistoryCell&>(other);
  // By number, so "9" sorts before "12", whereas text order would put "12" first.
  if (column_ == 0) return LeadingNumber(text()) < LeadingNumber(o.text());
  // Dates compare by their line order in the file, not by their text.
  if (column_ == 2) return order_ < o.order_;
  // Byte order of the UTF-8 text, not a locale-aware order.
  return text().toUtf8() < o.text().toUtf8();
}

// Reads digits up to the first non-digit; text that starts with a non-digit, or empty text, gives
// 0.
long HistoryCell::LeadingNumber(const QString& s) {
  long n = 0;
  for (QChar c : s) {
    if (!c.isDigit()) break;
    n = n * 10 + c.digitValue();
  }
  return n;
}

void OpenPage(const QString& path, QWidget* parent) {
  // Returns here when the desktop opened the file; false means there was no handler and the
  // program's own window is shown.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
  auto* dialog = new QDialog(parent);
  // Shown without exec, so the dialog frees itself when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle("QuilletPost help");
  auto* layout = new QVBoxLayout(dialog);
  auto* browser = new QTextBrowser(dialog);
  browser->setObjectName("page");
  // Links are not passed on to the desktop's handler.
  browser->setOpenExternalLinks(false);
  browser->setSource(QUrl::fromLocalFile(path));
  layout->addWidget(browser);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  // Sized in font units: about 90 average characters wide and 36 lines high.
  dialog->resize(dialog->fontMetrics().averageCharWidth() * 90,
                 dialog->fontMetrics().height() * 36);
  dialog->show();
}

HistoryViewer::HistoryViewer(const QString& path, QWidget* parent) : QDialog(parent), path_(path) {
  setWindowTitle("History log - QuilletPost");
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  auto* account_label = new QLabel("&Account:", this);
  account_ = new QComboBox(this);
  account_->setObjectName("account");
  account_label->setBuddy(account_);
  auto* filter_label = new QLabel("&Find:", this);
  filter_ = new QLineEdit(this);
  filter_->setObjectName("filter");
  filter_->setPlaceholderText("text in the subject, sender or recipient");
  filter_->setClearButtonEnabled(true);
  filter_label->setBuddy(filter_);
  bar->addWidget(account_label);
  bar->addWidget(account_);
  bar->addSpacing(12);
  bar->addWidget(filter_label);
  bar->addWidget(filter_, 1);
  layout->addLayout(bar);
  table_ = new QTableWidget(0, 6, this);
  table_->setObjectName("history");
  table_->setHorizontalHeaderLabels(
      {"Size(num of mails)", "Account", "Date", "Subject", "From", "To"});
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setSortingEnabled(true);
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  auto* reload = buttons->addButton("&Reload", QDialogButtonBox::ActionRole);
  connect(reload, &QPushButton::clicked, this, &HistoryViewer::Reload);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  layout->addWidget(buttons);
  // Either control's change reruns the filter over every row.
  connect(account_, &QComboBox::currentIndexChanged, this, &HistoryViewer::Filter);
  connect(filter_, &QLineEdit::textChanged, this, &HistoryViewer::Filter);
  // Fills the table and the account list before the first display.
  Reload();
  resize(fontMetrics().averageCharWidth() * 130, fontMetrics().height() * 30);
}

void HistoryViewer::Reload() {
  // Sorting is off while rows are inserted, since with it on the table would re-sort as each item
  // is set and the row index in hand would no longer be the new row.
  table_->setSortingEnabled(false);
  table_->setRowCount(0);
  QStringList accounts;
  QFile file(path_);
  if (file.open(QIODevice::ReadOnly)) {
    int order = 0;
    while (!file.atEnd()) {
      QByteArray line = file.readLine();
      QList<QByteArray> fields = line.split(';');
      // "V1;status;size;date;subject;from;to;id;account;"
      if (fields.size() < 10 || fields[0] != "V1") continue;
      int row = table_->rowCount();
      table_->insertRow(row);
      auto shown = [&](int i) {
        return QString::fromStdString(DisplayText(fields[i].toStdString()));
      };
      // File fields to columns: size 2, account 8, date 3, subject 4, from 5, to 6; the id in
      // field 7 is not shown.
      QString cells[6] = {shown(2), shown(8), shown(3), shown(4), shown(5), shown(6)};
      for (int c = 0; c < 6; ++c) {
        auto* cell = new HistoryCell(cells[c], c, order);
        // The status in field 1 picks the icon; a field that does not parse gives 0.
        if (c == 0) cell->setIcon(HistoryIcon(fields[1].toInt()));
        table_->setItem(row, c, cell);
      }
      // Blank accounts are left out of the list, and each name appears once.
      if (!cells[1].trimmed().isEmpty() && !accounts.contains(cells[1])) accounts << cells[1];
      ++order;
    }
  }
  // In the order of the file until a heading is clicked.
  table_->setSortingEnabled(true);
  // Since date cells compare by file order, this puts the rows back in recording order.
  table_->sortItems(2, Qt::AscendingOrder);
  table_->resizeColumnsToContents();
  // Index 0 is "All accounts", which is remembered as no account.
  QString chosen = account_->currentIndex() > 0 ? account_->currentText() : QString();
  // Blocked so rebuilding the list does not trigger Filter for each change; Filter runs once
  // below.
  QSignalBlocker block(account_);
  account_->clear();
  account_->addItem("All accounts");
  accounts.sort();
  account_->addItems(accounts);
  // findText gives -1 when the account is gone, which falls back to 0, all accounts.
  account_->setCurrentIndex(std::max(0, account_->findText(chosen)));
  Filter();
}

void HistoryViewer::Filter() {
  QString account = account_->currentIndex() > 0 ? account_->currentText() : QString();
  QString text = filter_->text().trimmed();
  for (int row = 0; row < table_->rowCount(); ++row) {
    // The account must equal the account column exactly.
    bool shown = account.isEmpty() || table_->item(row, 1)->text() == account;
    if (shown && !text.isEmpty()) {
      shown = false;
      // The text may appear anywhere in the subject, sender or recipient, in any case.
      for (int c : {3, 4, 5})
        shown = shown || table_->item(row, c)->text().contains(text, Qt::CaseInsensitive);
    }
    table_->setRowHidden(row, !shown);
  }
}

}  // namespace quillet
