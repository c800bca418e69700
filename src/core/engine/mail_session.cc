#include "engine/mail_session.h"

#include <cstdio>
#include <cstring>

#include "transport/pop3_client.h"
#include "transport/smtp_client.h"

namespace quillet {
namespace {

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

void StoreUid(UidRecord& record, std::string_view uid) {
  std::memset(record.text, 0, kUidRecordSize);
  uid.substr(0, kMaxUidLength).copy(record.text, kMaxUidLength);
}

}  // namespace

bool IsDeletableResult(uint32_t result) {
  return result == kResultForwarded || result == kResultAttachmentsRemoved ||
         result == kResultMobile;
}

MailSession::MailSession(Run& run)
    : run_(run),
      core_(run.core()),
      current_uids_(std::make_unique<std::array<UidRecord, kMaxUids>>()) {}

void MailSession::Begin(int k) {
  run_.SetAccount(k);
  run_.channel.SetTimeouts(TimeoutsFor(core_.settings.global));
}

std::string MailSession::Name(int k) const {
  return std::string(GetText(core_.settings.accounts[k].account_name));
}

int MailSession::OpenRcvSession(int k) {
  Begin(k);
  int count =
      Pop3Client(run_.channel, core_.account(k), core_.settings.global.receive_buffer_level).Open();
  if (count >= 0) core_.mailbox(k).message_count = count;
  return count;
}

void MailSession::CloseSession(int k, bool polite) {
  // QUIT ends either protocol's session the same way.
  Pop3Client(run_.channel, core_.account(k), 1).Close(polite);
}

void MailSession::UidlRefused(int k) {
  run_.RecordInfo("POP server cannot accept UIDL command.  The UIDL command will not be used.",
                  kKindError, k);
  run_.RecordInfo(run_.channel.reply(), kKindError, k);
  core_.account(k).no_uidl = 1;  // by position from now on
}

void MailSession::TooManyMails(int k) {
  MailboxState& st = core_.mailbox(k);
  if (st.too_many_reported == 0) {
    st.too_many_reported = 1;
    char text[128];
    std::snprintf(text, sizeof text,
                  "Too many mails in the mailbox. (MAX:%d mails) The filtering option by history "
                  "may not work.",
                  kMaxUids);
    run_.RecordInfo(text, kKindError, k);
  }
  core_.account(k).no_uidl = 1;
}

int MailSession::ListUids(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (a.no_uidl != 0) return 1;
  Pop3Client pop3(run_.channel, a, core_.settings.global.receive_buffer_level);
  auto clear = [&] { std::memset(current_uids_->data(), 0, sizeof(UidRecord) * kMaxUids); };
  auto listing = pop3.Uidl(clear, [&](std::string_view line) {
    std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.size() < 2) return;
    int n = 0;
    for (char c : tokens[0]) {
      if (c < '0' || c > '9' || n > kMaxUids) return;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxUids) return;
    if (st.uid_count < kMaxUids)
      StoreUid((*current_uids_)[n - 1], tokens[1]);
    else
      TooManyMails(k);
  });
  if (listing == Pop3Client::Listing::kFailed) return -1;
  if (listing == Pop3Client::Listing::kRefused) UidlRefused(k);
  return 1;
}

int MailSession::SnapshotUids(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (OpenRcvSession(k) < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    return -1;
  }
  st.first_index = 0;
  if (a.no_uidl != 0) {
    CloseSession(k, true);
    return 1;
  }
  Pop3Client pop3(run_.channel, a, core_.settings.global.receive_buffer_level);
  auto listing = pop3.Uidl([&] { st.uid_count = 0; },
                           [&](std::string_view line) {
                             std::vector<std::string_view> tokens = Tokens(line);
                             if (tokens.size() < 2) return;
                             if (st.uid_count < kMaxUids)
                               StoreUid(st.uid_records[st.uid_count++], tokens[1]);
                             else
                               TooManyMails(k);
                           });
  if (listing == Pop3Client::Listing::kFailed) return -1;
  if (listing == Pop3Client::Listing::kRefused) {
    UidlRefused(k);
    CloseSession(k, true);
    return 1;
  }
  CloseSession(k, true);
  return 1;
}

int MailSession::RetrieveNewMessages(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (a.no_uidl == 0 && ListUids(k) != 1) a.no_uidl = 1;
  if (a.no_uidl == 0) {
    for (int i = st.first_index; i < st.message_count && i < kMaxUids; ++i) {
      st.is_new[i] = 1;
      for (int j = 0; j < st.uid_count; ++j) {
        if (std::strcmp((*current_uids_)[i].text, st.uid_records[j].text) == 0) {
          st.is_new[i] = 0;
          break;
        }
      }
    }
  }
  std::string name = Name(k);
  Pop3Client pop3(run_.channel, a, core_.settings.global.receive_buffer_level);
  for (int p = st.first_index; p < st.message_count; ++p) {
    run_.Touch();
    int m = a.pop_reverse_order != 0 ? st.message_count - 1 - p : p;
    if (a.no_uidl == 0 && (m >= kMaxUids || st.is_new[m] == 0)) continue;
    run_.Sleep(250);
    run_.Touch();
    if (!pop3.List(m + 1)) return -1;
    run_.Status("[" + name + "] Receiving... #### ", kStatusReceiving);
    if (!pop3.Retrieve(m + 1, core_.TempMessagePath(m + 1))) return -1;
    run_.Status("Completed.", kStatusTextOnly);
  }
  if (run_.cancelled()) return -1;
  if (a.no_uidl == 0) {
    for (int i = st.first_index; i < st.message_count && i < kMaxUids; ++i)
      st.uid_records[i] = (*current_uids_)[i];
    st.first_index = 0;
    st.uid_count = st.message_count < kMaxUids ? st.message_count : kMaxUids;
  }
  return 1;
}

int MailSession::DeleteForwarded(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  // Positions beyond the count of the pass hold mail that arrived since: it was
  // never retrieved, so it is never deleted, whatever the settings say.
  int pass_count = st.message_count;
  if (OpenRcvSession(k) < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    return 0;
  }
  run_.Status("[" + Name(k) + "] Deleting mails..", kStatusConnecting);
  Pop3Client pop3(run_.channel, a, core_.settings.global.receive_buffer_level);
  int limit = st.message_count < pass_count ? st.message_count : pass_count;
  int deleted = 0;
  for (int p = st.first_index; p < limit; ++p) {
    bool deletable = p < kMaxUids && IsDeletableResult(run_.pass_results[p]);
    if (a.delete_all_mail == 0 && !deletable) continue;
    // Positions count as in the pass, also in reverse order.
    int m = a.pop_reverse_order != 0 ? pass_count - 1 - p : p;
    run_.Sleep(100);
    if (!pop3.Delete(m + 1)) return -1;
    ++deleted;
  }
  CloseSession(k, true);
  if (run_.cancelled()) return -1;
  st.message_count = st.message_count - deleted < 0 ? 0 : st.message_count - deleted;
  st.first_index = a.no_uidl != 0 ? st.message_count : 0;
  return 1;
}

int MailSession::DeleteAll(int k) {
  Account& a = core_.account(k);
  MailboxState& st = core_.mailbox(k);
  if (OpenRcvSession(k) < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    return 0;
  }
  run_.Status("[" + Name(k) + "] Deleting mails..", kStatusConnecting);
  Pop3Client pop3(run_.channel, a, core_.settings.global.receive_buffer_level);
  for (int i = 0; i < st.message_count; ++i) {
    int m = a.pop_reverse_order != 0 ? st.message_count - 1 - i : i;
    run_.Sleep(100);
    if (!pop3.Delete(m + 1)) return -1;
  }
  CloseSession(k, true);
  st.message_count = 0;
  st.first_index = 0;
  return 1;
}

int MailSession::OpenSendSession(int k) {
  Begin(k);
  return SmtpClient(run_.channel, core_.account(k)).Open();
}

int MailSession::SmtpGreeting(int k) {
  return SmtpClient(run_.channel, core_.account(k)).Greeting();
}

int MailSession::SmtpReset(int k) {
  return SmtpClient(run_.channel, core_.account(k)).Reset();
}

int MailSession::SmtpTransaction(int k, std::string_view text) {
  return SmtpClient(run_.channel, core_.account(k)).Transaction(text);
}

}  // namespace quillet
