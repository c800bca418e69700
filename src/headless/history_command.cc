/*
 * Implements the --history command by checking the options first, then loading the settings to
 * turn an account number into its label, then reading the history log and writing each entry that
 * passes every filter to out. Each entry is written either as a one-line JSON object or as a text
 * line passed through TerminalSafe. An unknown option, or --account or --since with no value after
 * it, stops before anything is read, with a message on err and status 2.
 */
#include "history_command.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "console_ui.h"
#include "quillet/history.h"
#include "quillet/text.h"

namespace quillet {

int ShowHistory(const Directories& dirs, const std::vector<std::string>& args, std::FILE* out,
                std::FILE* err) {
  std::string account, since;
  bool errors = false, json = false, by_account = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--errors") {
      errors = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--account" && i + 1 < args.size()) {
      account = args[++i];
      by_account = true;
    } else if (a == "--since" && i + 1 < args.size()) {
      // SortableDate normalises the date so that it compares as a plain string against
      // e.sortable_time. An empty result means the date could not be read.
      since = SortableDate(args[++i]);
      if (since.empty()) {
        std::fprintf(err, "quilletpost: --since takes a date as 2026-12-01 or 2026-12-01T10:00\n");
        return 2;
      }
    } else {
      std::fprintf(err, "quilletpost: --history does not take %s\n", a.c_str());
      return 2;
    }
  }
  auto settings = std::make_unique<Settings>();
  SettingsPaths paths{dirs.current, dirs.config, false};
  LoadSettings(*settings, paths, ScreenSize{});
  // An account by its number in the settings text, or by the name the
  // history shows.
  std::string label = account;
  int k = -1;
  // When the argument parses as an index, the label comes from that account in the settings.
  // Otherwise the argument text is matched against e.account as it stands.
  if (by_account && ParseAccountIndex(account, k))
    label = DisplayText(AccountLabel(settings->accounts[k]));
  for (const HistoryEntry& e : ReadHistory(paths.HistoryPath())) {
    // With --errors, only entries whose status code is 4 are kept.
    if (errors && e.status != 4) continue;
    // This is a string comparison, so it orders correctly only because both sides are in the
    // sortable form.
    if (!since.empty() && e.sortable_time < since) continue;
    if (by_account && e.account != label) continue;
    std::string line;
    if (json) {
      nlohmann::ordered_json o = {{"time", e.time},
                                  {"status", ConsoleUi::StatusName(e.status)},
                                  {"code", e.status},
                                  {"account", e.account}};
      // Info entries keep their text in the subject field and have no sender, recipient, size or
      // id to show.
      if (e.info) {
        o["text"] = e.subject;
      } else {
        o["subject"] = e.subject;
        o["from"] = e.from;
        o["to"] = e.to;
        o["size"] = e.size;
        o["message_id"] = e.id;
      }
      // An indent of -1 gives a single line, and ensure_ascii false leaves UTF-8 as it is. The
      // replace handler substitutes invalid UTF-8 instead of throwing on it.
      line = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      line = e.time + " [" + ConsoleUi::StatusName(e.status) + "]";
      if (!e.account.empty()) line += " " + e.account;
      line += " " + e.subject;
      if (!e.info) line += " | From: " + e.from + " | To: " + e.to + " | " + e.size;
      // Only the text form goes through TerminalSafe, because the JSON form already escapes
      // control characters in its strings.
      line = TerminalSafe(line);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return 0;
}

}  // namespace quillet
