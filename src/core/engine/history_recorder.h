#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "model/history_row.h"
#include "model/message_record.h"
#include "model/settings.h"
#include "platform/clock.h"
#include "quillet/ui_port.h"
#include "store/history_file.h"

namespace quillet {

inline constexpr int kHistoryWindowRows = 3000;

// Writes the history file and shows each record in the window's list.
class HistoryRecorder {
 public:
  HistoryRecorder(UiPort& ui, Clock& clock) : ui_(ui), clock_(clock) {}
  void SetPath(std::string path) { file_.SetPath(std::move(path)); }
  std::string path() const { return file_.path(); }
  void SetSettings(const GlobalSettings* settings) { settings_ = settings; }

  // Records an event of kind 3 (information) or 4 (error), for an account or none.
  void RecordInfo(std::string_view text, int kind, const Account* account);
  // Records a handled mail with its result code and the account's stored ID count.
  void RecordMail(const MessageRecord& record, const Account& account, int uid_count);
  // The duplicate test: true when the Message-ID is already recorded for this
  // account (or any account, when so set).
  bool SeenBefore(const MessageRecord& record, const Account& account) const;
  // Keeps the newer half of the file when it holds more records than allowed.
  void HalveHistory();

  int row_counter() const { return row_counter_; }
  // Number of error records (kind 4) written since start-up.
  int error_count() const { return error_count_; }

 private:
  HistoryRow InfoRow(std::string_view text, int kind, const Account* account, std::string& line);
  // Numbers the row, writes the line, then shows the row (clearing the list
  // first when it is full).
  void Publish(HistoryRow row, const std::string& line, const Account* account);

  UiPort& ui_;
  Clock& clock_;
  HistoryFile file_;
  const GlobalSettings* settings_ = nullptr;
  std::mutex mutex_;
  int row_counter_ = 0;
  std::atomic<int> error_count_{0};
};

}  // namespace quillet
