/*
 * Per-message forwarding filters that check a MessageRecord against an Account's settings. Each
 * filter returns true to let the mail go on; a filter that stops it sets resultCode through Reject
 * and returns false. ApplyWordFilters runs the seven word filters in a fixed order and reads the
 * account's include mode to decide what a match means. The other checks (delivery failure, sender
 * is a destination, schedule stop) are separate entry points.
 */
#include "analysis/filters.h"

#include <cstring>
#include <string>
#include <vector>

#include "analysis/charset.h"
#include "analysis/string_tests.h"

namespace quillet {
namespace {

// True when `line` contains any word of `list` (case-insensitive substring).
// Plain lists are split at blanks, quoted ones keep "a phrase" together.
bool ContainsAnyWord(std::string_view line, std::string_view list, bool quoted) {
  // The list is cut to kWordListLimit bytes and to kMaxFilterWords words before matching; empty
  // words never match.
  if (!Present(line) || list.empty()) return false;
  std::string_view text = list.substr(0, kWordListLimit);
  std::vector<std::string> words =
      quoted ? SplitWordList(text, kMaxFilterWords) : SplitAtBlanks(text, kMaxFilterWords);
  for (const std::string& word : words)
    if (!word.empty() && FindNoCase(line, word) != kNotFound) return true;
  return false;
}

// Records why the mail stopped; the false result lets callers return it directly.
bool Reject(MessageRecord& record, uint32_t code) {
  record.resultCode = code;
  return false;
}

// 1 when the filter is on and matches.
template <size_t N>
bool Matches(int16_t enabled, std::string_view line, const char (&words)[N], bool quoted) {
  return enabled != 0 && ContainsAnyWord(line, GetText(words), quoted);
}

bool SubjectMatches(const MessageRecord& record, const Account& account) {
  if (account.filter_subject == 0 || !Present(record.subject)) return false;
  std::string decoded;
  // The subject is decoded first, so words are matched against the decoded text rather than
  // encoded words. It is then cut to kWordListLimit - 1 bytes and its NULs are dropped.
  DecodeHeaderText(record.subject, decoded, true);
  if (decoded.size() > kWordListLimit - 1) decoded.resize(kWordListLimit - 1);
  DropNuls(decoded);
  return ContainsAnyWord(decoded, GetText(account.filter_subject_words), true);
}

}  // namespace

bool IsDeliveryFailure(MessageRecord& record, const Account& account) {
  // With the setting on, nothing is treated as a delivery failure.
  if (account.no_filter_smtp_errors != 0) return true;
  if (StartsWithSquashed(record.contentType, "content-type:multipart/report;"))
    return Reject(record, kResultNotForwarded);
  // The phrases are compared from the tenth byte on, so a subject of nine bytes or fewer always
  // passes.
  if (!Present(record.subject) || record.subject.size() <= 9) return true;
  static const char* const kPhrases[] = {
      "returned mail:",           "mail system error", "warning: could not send message",
      "delivery failure",         "failure delivery",  "failure notice",
      "non delivery notification"};
  for (const char* phrase : kPhrases)
    if (StartsWithNoCase(record.subject.substr(9), phrase))
      return Reject(record, kResultNotForwarded);
  return true;
}

bool FromIsDestination(MessageRecord& record, const Account& account) {
  if (account.skip_from_destination == 0 || !Present(record.from)) return true;
  // At most ten destination addresses are checked, each as a case-insensitive substring of From.
  for (const std::string& address : SplitAtBlanks(GetText(account.forward_to), 10))
    if (FindNoCase(record.from, address) != kNotFound) return Reject(record, kResultFilteredFrom);
  return true;
}

bool ScheduleStop(MessageRecord& record, const Account& account, const std::tm& now) {
  if (account.schedule_enabled == 0 || account.schedule_hold_mail == 0) return true;
  // Shifts tm_wday so that Monday is 0 and Sunday 6 (tm_wday 0 becomes 6). The hour is clamped to
  // 0..23.
  int day = (now.tm_wday + 6) % 7;
  int hour = now.tm_hour < 0 ? 0 : (now.tm_hour > 23 ? 23 : now.tm_hour);
  // Hour 0 is bit 23 and hour 23 is bit 0; for example, hour 9 tests bit 14 of that day's mask.
  if ((account.schedule_stop_hours[day] >> (23 - hour) & 1u) != 0)
    return Reject(record, kResultStopHour);
  return true;
}

bool FilterFrom(MessageRecord& record, const Account& account) {
  return Matches(account.filter_from, record.from, account.filter_from_words, false)
             ? Reject(record, kResultFilteredFrom)
             : true;
}

bool FilterTo(MessageRecord& record, const Account& account) {
  // A missing or '@'-less To rejects the mail only in exclude mode.
  if (account.filter_mode_include == 0 && account.require_to_address != 0 &&
      (!Present(record.to) || record.to.find('@') == std::string_view::npos))
    return Reject(record, kResultFilteredTo);
  return Matches(account.filter_to, record.to, account.filter_to_words, false)
             ? Reject(record, kResultFilteredTo)
             : true;
}

bool FilterCc(MessageRecord& record, const Account& account) {
  return Matches(account.filter_cc, record.cc, account.filter_cc_words, false)
             ? Reject(record, kResultFilteredCc)
             : true;
}

bool FilterSubject(MessageRecord& record, const Account& account) {
  return SubjectMatches(record, account) ? Reject(record, kResultFilteredSubject) : true;
}

bool FilterXMailer(MessageRecord& record, const Account& account) {
  return Matches(account.filter_mailer, record.xMailer, account.filter_mailer_words, true)
             ? Reject(record, kResultFilteredMailer)
             : true;
}

bool FilterDate(MessageRecord& record, const Account& account) {
  return Matches(account.filter_timezone, record.date, account.filter_timezone_words, false)
             ? Reject(record, kResultFilteredDate)
             : true;
}

bool FilterContentType(MessageRecord& record, const Account& account) {
  return Matches(account.filter_charset, record.contentType, account.filter_charset_words, false)
             ? Reject(record, kResultFilteredContentType)
             : true;
}

bool ApplyWordFilters(MessageRecord& record, const Account& account) {
  using Filter = bool (*)(MessageRecord&, const Account&);
  static const Filter kFilters[] = {FilterFrom,    FilterTo,   FilterCc,         FilterSubject,
                                    FilterXMailer, FilterDate, FilterContentType};
  // In exclude mode a match rejects the mail with that filter's code. In include mode the first
  // match forwards it and later filters are not run.
  bool include = account.filter_mode_include != 0;
  for (Filter f : kFilters) {
    if (f(record, account)) continue;
    if (!include) return false;
    record.resultCode = kResultForwarded;  // mode b: one match lets the mail through
    return true;
  }
  // In include mode a mail that matched no filter is rejected.
  if (!include) return true;
  return Reject(record, kResultNoMatch);
}

}  // namespace quillet
