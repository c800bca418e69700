/*
 * Runs account k's POP3 and SMTP sessions over the run's single channel and applies their answers
 * to the mailbox state. Begin resets the run's errors, reply and timeouts before each session
 * opens. On the receive side, ListUids fills current_uids_ by message number. RetrieveNewMessages
 * compares it with the stored st.uids to choose new mail, retrieves that mail in pipelined
 * windows, and keeps texts in retrieved_ within a memory budget; TakeRetrieved hands each one out
 * once. DeleteForwarded lists the IDs again, deletes marked mail, and settles owed IDs only after
 * QUIT is confirmed. On the send side, one SmtpClient in smtp_ serves the pass: OpenSendSession
 * and then SmtpGreeting must succeed before transactions. Pipelining answers are cached per
 * host:port.
 */
#include "engine/mail_session.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "engine/server_problem.h"
#include "platform/failpoint.h"
#include "transport/pop3_client.h"
#include "transport/smtp_client.h"

namespace quillet {
namespace {

// Splits on spaces, CR and LF and never yields empty tokens; "3 abc\r\n" gives "3" and "abc".
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\r' || line[i] == '\n')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\r' && line[i] != '\n') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The message number of a listing line's first token, or 0 when it is none.
int MessageNumber(std::string_view token) {
  int n = 0;
  for (char c : token) {
    // Returns 0 for an empty token or any non-digit. Growth stops above 100000000 before the
    // multiply, so n stays under 1000000010 and cannot overflow an int.
    if (c < '0' || c > '9' || n > 100000000) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool IsDeletableResult(uint32_t result) {
  return result == kResultForwarded || result == kResultAttachmentsRemoved ||
         result == kResultMobile;
}

MailSession::MailSession(Run& run) : run_(run), core_(run.core()) {}

Pop3Client MailSession::Pop3(int k) {
  Pop3Client client(run_.channel, core_.account(k), core_.settings.connections[k],
                    core_.settings.global.receive_buffer_level);
  // The client holds a pointer into tokens_, which lives as long as this session.
  client.UseTokens(&BearerFor(k));
  return client;
}

SmtpClient MailSession::Smtp(int k) {
  SmtpClient client(run_.channel, core_.account(k), core_.settings.connections[k]);
  client.UseTokens(&BearerFor(k));
  return client;
}

AccountTokens& MailSession::BearerFor(int k) {
  // One token holder per account index, created on first use and shared by every later client of
  // that account.
  std::unique_ptr<AccountTokens>& tokens = tokens_[static_cast<size_t>(k)];
  if (!tokens) {
    AccountTokens::Context context{
        core_.settings,
        core_.paths.DataDirectory(),
        core_.clock(),
        core_.access_tokens,
        [this, k](const std::string& text) { run_.RecordInfo(text, kKindError, k); },
        [this, k] {
          // No sign-in prompt is shown once the run is cancelled.
          if (!run_.cancelled()) core_.ui().SignInNeeded(k);
        },
        [this](const std::string& text) { run_.Trace(text); }};
    tokens = std::make_unique<AccountTokens>(std::move(context), k);
  }
  return *tokens;
}

void MailSession::Begin(int k) {
  run_.SetAccount(k);
  // Clears the previous session's errors and reply, so an explanation describes only this session.
  run_.session_errors.clear();
  run_.channel.ClearReply();
  run_.channel.SetTimeouts(TimeoutsFor(core_.settings.global));
}

std::string MailSession::Name(int k) const {
  return std::string(GetText(core_.settings.accounts[k].account_name));
}

int MailSession::OpenRcvSession(int k) {
  Begin(k);
  int count = Pop3(k).Open();
  if (count >= 0) {
    core_.mailbox(k).message_count = count;
  } else {
    const Account& a = core_.settings.accounts[k];
    const Connection& c = core_.settings.connections[k];
    // The errors, last reply and security state are handed to Pop3Problem to word the failure.
    SessionEnd end{run_.session_errors, run_.channel, run_.channel.reply(), run_.channel.secure()};
    run_.Explain(ServerLabel("POP3", std::string(GetText(a.pop3_server)),
                             static_cast<uint16_t>(a.pop3_port), c.pop3_security) +
                 ": " + Pop3Problem(end, a, c));
  }
  return count;
}

void MailSession::CloseSession(int k, bool polite) {
  // The relay's client knows whether a QUIT may follow; QUIT ends a POP3
  // session the same way.
  if (smtp_)
    smtp_->Close(polite);
  else
    Pop3(k).Close(polite);
  smtp_.reset();
}

void MailSession::UidlRefused(int k) {
  run_.RecordInfo("POP server cannot accept UIDL command.  The UIDL command will not be used.",
                  kKindError, k);
  run_.RecordInfo(run_.channel.reply(), kKindError, k);
  core_.account(k).no_uidl = 1;  // by position from now on
}

int MailSession::ListUids(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  // In position mode there is no listing, and the result counts as success.
  if (a.no_uidl != 0) return 1;
  Pop3Client pop3 = Pop3(k);
  size_t count = static_cast<size_t>(st.message_count < 0 ? 0 : st.message_count);
  // The clear callback sizes the list to the STAT count with empty entries; a number the server
  // never lists keeps an empty ID.
  auto clear = [&] { current_uids_.assign(count, std::string()); };
  auto listing = pop3.Uidl(clear, [&](std::string_view line) {
    std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.size() < 2) return;
    int n = MessageNumber(tokens[0]);
    // Mail that arrived after STAT is not in this pass.
    if (n < 1 || static_cast<size_t>(n) > count) return;
    current_uids_[static_cast<size_t>(n - 1)] = std::string(tokens[1]);
  });
  if (listing == Pop3Client::Listing::kFailed) return -1;
  // kDone maps to 1, kRefused to 0 and kFailed to -1.
  return listing == Pop3Client::Listing::kRefused ? 0 : 1;
}

int MailSession::SnapshotUids(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (OpenRcvSession(k) < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    return -1;
  }
  // Retrieval starts again from the first message after a snapshot.
  st.first_index = 0;
  if (a.no_uidl != 0) {
    CloseSession(k, true);
    return 1;
  }
  Pop3Client pop3 = Pop3(k);
  // The stored list is replaced by the IDs in listing order; the message numbers are not checked
  // here.
  auto listing = pop3.Uidl([&] { st.uids.clear(); },
                           [&](std::string_view line) {
                             std::vector<std::string_view> tokens = Tokens(line);
                             if (tokens.size() >= 2) st.uids.emplace_back(tokens[1]);
                           });
  if (listing == Pop3Client::Listing::kFailed) return -1;
  // A refusal switches the account to position mode but still counts as a successful snapshot.
  if (listing == Pop3Client::Listing::kRefused) UidlRefused(k);
  CloseSession(k, true);
  return 1;
}

int MailSession::RetrieveNewMessages(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (a.no_uidl == 0) {
    int listed = ListUids(k);
    // A listing that failed on the way is tried again with the next pass.
    if (listed < 0) return -1;
    if (listed == 0) {
      if (!st.uids.empty()) {
        // This server has answered UIDL before: a refusal now is a passing
        // fault, not a reason to take every message of the mailbox for new.
        run_.RecordInfo(
            "The POP server did not answer UIDL this time. The mailbox is checked again with "
            "the next pass.",
            kKindError, k);
        run_.RecordInfo(run_.channel.reply(), kKindError, k);
        return -1;
      }
      // A refusal with nothing stored moves the account to position mode for good.
      UidlRefused(k);
    }
  }
  size_t count = static_cast<size_t>(st.message_count < 0 ? 0 : st.message_count);
  // Every message starts as new; in position mode this stays so, and first_index alone decides
  // where retrieval begins.
  st.is_new.assign(count, 1);
  if (a.no_uidl == 0) {
    std::unordered_set<std::string> handled;
    handled.reserve(st.uids.size());
    for (const std::string& uid : st.uids)
      if (!uid.empty()) handled.insert(uid);
    for (size_t i = static_cast<size_t>(st.first_index < 0 ? 0 : st.first_index); i < count; ++i) {
      const std::string& uid = current_uids_[i];
      // A message the listing left out is taken for new rather than lost.
      st.is_new[i] = uid.empty() || (handled.count(uid) == 0 && handled.count(SlotForm(uid)) == 0);
    }
  }
  std::string name = Name(k);
  Pop3Client pop3 = Pop3(k);
  retrieved_.clear();
  std::vector<int> numbers;
  for (int p = st.first_index; p < st.message_count; ++p) {
    // In reverse order with 5 messages, p 0 picks index 4, which is message number 5.
    int m = a.pop_reverse_order != 0 ? st.message_count - 1 - p : p;
    if (a.no_uidl == 0 && !st.IsNew(m)) continue;
    numbers.push_back(m + 1);
  }
  // Asked only when at least two retrievals wait; a failed CAPA ends the pass.
  int pipelining = Pipelining(k, pop3, numbers.size());
  if (pipelining < 0) return -1;
  PipelineWindow window(numbers.size(), pipelining > 0 ? kPipelineWindow : 1);
  size_t memory_left = memory_for_mail_;
  for (size_t i = 0; i < numbers.size(); ++i) {
    run_.Touch();
    // The range covers the retrievals due to be sent before answer i is read; it is empty when
    // they went out with an earlier window.
    auto [from, to] = window.Due(i);
    if (from < to && !pop3.RequestRetrieve({numbers.begin() + static_cast<long>(from),
                                            numbers.begin() + static_cast<long>(to)}))
      return -1;
    int n = numbers[i];
    run_.Status("[" + name + "] Receiving... #### ", kStatusReceiving);
    std::string text;
    if (!pop3.Receive(core_.TempMessagePath(n), &text, memory_left)) return -1;
    if (!text.empty()) {
      // Only text kept in memory uses the budget; for example, a 10 MiB message leaves 54 MiB of
      // 64 MiB. An empty text leaves no entry in retrieved_.
      memory_left -= text.size();
      retrieved_[n] = std::move(text);
    }
    run_.Status("Completed.", kStatusTextOnly);
  }
  // A cancelled pass keeps the old stored list, so unfinished mail is new again next time.
  if (run_.cancelled()) return -1;
  if (a.no_uidl == 0) {
    // The listing becomes the stored list; the pass empties the entries of
    // the mail it could not finish.
    st.uids = current_uids_;
    st.first_index = 0;
  }
  return 1;
}

std::string MailSession::Pop3Server(int k) const {
  const Account& a = core_.settings.accounts[k];
  return std::string(GetText(a.pop3_server)) + ":" + std::to_string(a.pop3_port);
}

int MailSession::Pipelining(int k, Pop3Client& pop3, size_t commands) {
  // With fewer than two commands, CAPA is never asked and the answer counts as no pipelining.
  if (commands < 2) return 0;
  std::string server = Pop3Server(k);
  auto known = pipelining_.find(server);
  if (known != pipelining_.end()) return known->second ? 1 : 0;
  int answer = pop3.Pipelining();
  // A failed answer is not cached, so the server is asked again next time.
  if (answer >= 0) pipelining_[server] = answer > 0;
  return answer;
}

bool MailSession::TakeRetrieved(int number, std::string& text) {
  auto found = retrieved_.find(number);
  if (found == retrieved_.end()) return false;
  // The text is moved out and erased, so each message can be taken only once.
  text = std::move(found->second);
  retrieved_.erase(found);
  return true;
}

bool MailSession::OpenToDelete(int k) {
  if (OpenRcvSession(k) < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    return false;
  }
  run_.Status("[" + Name(k) + "] Deleting mails..", kStatusConnecting);
  return true;
}

int MailSession::DeleteForwarded(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  // Positions beyond the count of the pass hold mail that arrived since: it was
  // never retrieved, so it is never deleted, whatever the settings say.
  int pass_count = st.message_count;
  if (!OpenToDelete(k)) return 0;
  Pop3Client pop3 = Pop3(k);
  // The smaller of the current and pass counts bounds position-mode deletion.
  int limit = st.message_count < pass_count ? st.message_count : pass_count;
  // The numbers to delete and the ID each was forwarded under ("" by position).
  std::vector<std::pair<int, std::string>> marked;
  if (a.no_uidl == 0) {
    // Mail is deleted by the ID it was handled under, listed again now: a
    // number may have moved since the pass, and mail owed a deletion by an
    // earlier pass that was cut short is found wherever it is.
    std::vector<std::pair<int, std::string>> listed;
    auto listing = pop3.Uidl([] {},
                             [&](std::string_view line) {
                               std::vector<std::string_view> tokens = Tokens(line);
                               if (tokens.size() < 2) return;
                               int n = MessageNumber(tokens[0]);
                               if (n >= 1) listed.emplace_back(n, std::string(tokens[1]));
                             });
    // After a refusal the session closes with QUIT; after a failure it closes without.
    if (listing != Pop3Client::Listing::kDone) {
      CloseSession(k, listing == Pop3Client::Listing::kRefused);
      return -1;
    }
    std::unordered_set<std::string> handled;
    // Stored IDs count only with delete_all_mail; otherwise only owed IDs are marked.
    if (a.delete_all_mail != 0)
      for (const std::string& uid : st.uids)
        if (!uid.empty()) handled.insert(uid);
    std::unordered_set<std::string> present;
    for (auto& [n, uid] : listed) {
      present.insert(uid);
      // Owed IDs are marked at any number; handled IDs only within the pass's count.
      if (st.owed.count(uid) != 0 ||
          (n <= pass_count && (handled.count(uid) != 0 || handled.count(SlotForm(uid)) != 0)))
        marked.emplace_back(n, uid);
    }
    // Owed mail the server no longer lists was deleted by someone else.
    for (auto it = st.owed.begin(); it != st.owed.end();) {
      if (present.count(*it) == 0) {
        // A journal failure stops the sweep and leaves the rest owed.
        if (!core_.journal().RecordDeleted(k, *it)) break;
        it = st.owed.erase(it);
      } else {
        ++it;
      }
    }
  } else {
    for (int p = st.first_index; p < limit; ++p) {
      size_t at = static_cast<size_t>(p);
      // Results are looked up by pass position; a position without a result is deletable only
      // under delete_all_mail.
      bool deletable = at < run_.pass_results.size() && IsDeletableResult(run_.pass_results[at]);
      if (a.delete_all_mail == 0 && !deletable) continue;
      // Positions count as in the pass, also in reverse order.
      int m = a.pop_reverse_order != 0 ? pass_count - 1 - p : p;
      // With pass_count 5 in reverse order, p 1 deletes message number 4.
      marked.emplace_back(m + 1, std::string());
    }
  }
  int pipelining = Pipelining(k, pop3, marked.size());
  if (pipelining < 0) {
    CloseSession(k, false);
    return -1;
  }
  PipelineWindow window(marked.size(), pipelining > 0 ? kPipelineWindow : 1);
  std::vector<std::string> deleted_ids;
  int deleted = 0;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (auto [from, to] = window.Due(i); from < to) {
      std::vector<int> numbers;
      for (size_t j = from; j < to; ++j) numbers.push_back(marked[j].first);
      // A pipelining server gets QUIT with the last of them: it deletes
      // only what it marked, as when QUIT follows the last answer.
      if (!pop3.RequestDelete(numbers, pipelining > 0 && to == marked.size())) {
        CloseSession(k, false);
        return -1;
      }
    }
    // One answer is read per marked message, in the order sent.
    Pop3Client::Deletion d = pop3.DeletionAnswer();
    if (d == Pop3Client::Deletion::kFailed) {
      CloseSession(k, false);  // nothing is deleted without QUIT
      return -1;
    }
    Failpoint("after-dele");
    if (d == Pop3Client::Deletion::kRefused) continue;  // stays owed
    ++deleted;
    if (!marked[i].second.empty()) deleted_ids.push_back(marked[i].second);
  }
  // The server deletes at QUIT: only its confirmation settles what was owed.
  bool confirmed = pipelining > 0 && !marked.empty() ? pop3.QuitAnswer() : pop3.Quit();
  if (!confirmed) {
    run_.RecordInfo(
        "The POP server did not confirm the end of the session: the mail to delete "
        "is deleted with the next pass.",
        kKindError, k);
    // Nothing is settled: owed IDs stay owed and the counts are unchanged.
    return -1;
  }
  if (run_.cancelled()) return -1;
  for (const std::string& uid : deleted_ids) {
    // Only IDs that were owed get a journal entry.
    if (st.owed.erase(uid) == 0) continue;
    if (!core_.journal().RecordDeleted(k, uid)) break;  // still owed; its DELE will miss it
  }
  // Clamped at zero; for example, 3 messages with 5 deletions gives 0.
  st.message_count = st.message_count - deleted < 0 ? 0 : st.message_count - deleted;
  // In position mode the next pass starts after the mail still left on the server.
  st.first_index = a.no_uidl != 0 ? st.message_count : 0;
  return 1;
}

int MailSession::DeleteAll(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (!OpenToDelete(k)) return 0;
  Pop3Client pop3 = Pop3(k);
  for (int i = 0; i < st.message_count; ++i) {
    int m = a.pop_reverse_order != 0 ? st.message_count - 1 - i : i;
    // Commands go one at a time; a refused DELE is passed over, and only a failure stops the loop.
    if (pop3.Delete(m + 1) == Pop3Client::Deletion::kFailed) return -1;
  }
  if (!pop3.Quit()) return -1;
  st.message_count = 0;
  st.first_index = 0;
  return 1;
}

int MailSession::OpenSendSession(int k) {
  Begin(k);
  // Replaces any earlier client; the connection counts as ungreeted until SmtpGreeting succeeds.
  smtp_.emplace(Smtp(k));
  smtp_account_ = k;
  smtp_greeted_ = false;
  int opened = smtp_->Open();
  if (opened < 0) ExplainSmtp(k);
  return opened;
}

int MailSession::SmtpGreeting(int k) {
  // Only the account that opened the relay connection may use it.
  if (!smtp_ || smtp_account_ != k) return -1;
  int greeted = smtp_->Greeting();
  smtp_greeted_ = greeted > 0;
  if (greeted <= 0) ExplainSmtp(k);
  return greeted;
}

void MailSession::ExplainSmtp(int k) {
  const Account& a = core_.settings.accounts[k];
  const Connection& c = core_.settings.connections[k];
  SessionEnd end{run_.session_errors, run_.channel, run_.channel.reply(), run_.channel.secure()};
  run_.Explain(
      ServerLabel("SMTP", std::string(GetText(a.smtp_server)), smtp_->Port(), c.smtp_security) +
      ": " + SmtpProblem(end, a, c, smtp_->Port()));
}

int MailSession::SmtpReset(int k) {
  if (!smtp_ || smtp_account_ != k) return -1;
  return smtp_->Reset();
}

bool MailSession::SendSessionReady(int k) const {
  return smtp_ && smtp_account_ == k && smtp_greeted_ && run_.channel.is_open();
}

void MailSession::EndSendSession(int k) {
  if (smtp_) CloseSession(k, true);
}

Delivery MailSession::SmtpTransaction(int k, std::string_view text, bool more) {
  if (!SendSessionReady(k)) return Delivery::kFailed;
  Delivery delivery = smtp_->Transaction(text, more);
  // A retry happens only when the delivery failed, this connection had already completed mail, and
  // the refusal came at the start of the transaction.
  if (delivery != Delivery::kFailed || smtp_->completed() == 0 || !smtp_->refused_at_start())
    return delivery;
  run_.Trace("****: the relay takes no more mail on this connection: a new one is opened\r\n");
  CloseSession(k, false);
  if (OpenSendSession(k) < 0 || SmtpGreeting(k) <= 0) {
    CloseSession(k, false);
    return Delivery::kFailed;
  }
  // Only one retry is made; its result is returned as it is.
  return smtp_->Transaction(text, more);
}

}  // namespace quillet
