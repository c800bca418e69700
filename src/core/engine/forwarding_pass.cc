#include "engine/forwarding_pass.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/mail_session.h"
#include "platform/failpoint.h"

namespace quillet {

namespace {

// A message file larger than this cannot be described by the record's sizes.
constexpr size_t kLargestMessage = 0x7FFFFFFF - 1048576;

bool DueOnTick(const Account& a, int32_t tick) {
  // An interval below 1 in a damaged settings file must not divide by zero.
  int interval = a.check_interval_minutes < 1 ? 1 : a.check_interval_minutes;
  return tick % interval == 0;
}

}  // namespace

void ForwardingPass::ExecuteCommand(int command) {
  core_.busy = 1;
  run_.Touch();
  core_.working = 1;
  core_.ui().SetMenuItemEnabled(kMenuQuit, false);
  // A password command answers once per command, not once per session.
  run_.channel.ForgetSecrets();
  RunCommand(command);
  run_.channel.ForgetSecrets();
  // A run the watchdog gave up on saves nothing and leaves the flags to it.
  if (run_.cancelled()) return;
  if (!core_.SaveUidl()) core_.Trace("****: the UIDL store could not be written\r\n");
  core_.working = 0;
  core_.ui().SetMenuItemEnabled(kMenuQuit, true);
  core_.busy = 0;
}

void ForwardingPass::RunCommand(int command) {
  switch (command) {
    case kCommandTick: {
      if (core_.started == 0) return;
      ++core_.tick_counter;
      bool dialed = false;
      if (core_.settings.global.use_autodial != 0) {
        for (int k = 0; k < kAccountCount && !dialed; ++k) {
          const Account& a = core_.settings.accounts[k];
          if (a.enabled != 0 && DueOnTick(a, core_.tick_counter) && IsAccountDue(a)) {
            run_.Status("Dialing...", kStatusDialing);
            dialed = true;  // dialling is left to the system here
          }
        }
      }
      for (int k = 0; k < kAccountCount && !run_.cancelled(); ++k) {
        const Account& a = core_.settings.accounts[k];
        if (a.enabled == 0 || !DueOnTick(a, core_.tick_counter)) continue;
        run_.Touch();
        if (IsAccountDue(a)) {
          run_.Touch();
          RunAccountPass(k);
          run_.Invalidate();
        }
      }
      return;
    }
    case kCommandStartupTimer:
      core_.ui().KillStartupTimer();
      [[fallthrough]];
    case kCommandStartForwarding:
      StartupAllAccounts();
      if (run_.cancelled()) return;
      core_.tick_counter = 0;
      if (core_.started == 1 && core_.settings.global.tray_at_startup != 0) {
        core_.ui().Invalidate();
        core_.ui().HideIntoTray();
      }
      return;
    default:
      return;
  }
}

bool ForwardingPass::IsAccountDue(const Account& a) {
  if (a.schedule_enabled == 0 || a.schedule_hold_mail != 0) return true;
  std::tm now = core_.clock().LocalTime();
  int day = (now.tm_wday + 6) % 7;  // Monday is 0
  int hour = now.tm_hour < 0 ? 0 : (now.tm_hour > 23 ? 23 : now.tm_hour);
  uint32_t bit = 1u << (23 - hour);
  return (a.schedule_stop_hours[day] & bit) == 0;
}

void ForwardingPass::StartupAllAccounts() {
  core_.startup_refused = false;
  bool any = false;
  for (const Account& a : core_.settings.accounts) any = any || a.enabled != 0;
  if (!any) {
    core_.startup_refused = true;
    run_.Ask("There is no available account.", "ALERT", MessageIcon::kExclamation,
             MessageButtons::kOk);
    return;
  }
  int incomplete = FindIncompleteAccount(core_.settings);
  if (incomplete >= 0) {
    core_.startup_refused = true;
    run_.Ask("Wrong account settings.\n" +
                 AccountLabelOrIndex(core_.settings.accounts[incomplete], incomplete),
             "ALERT", MessageIcon::kExclamation, MessageButtons::kOk);
    return;
  }
  if (core_.settings.global.use_autodial != 0) run_.Status("Dialing...", kStatusDialing);
  for (int k = 0; k < kAccountCount && !run_.cancelled(); ++k) {
    if (core_.settings.accounts[k].enabled == 0) continue;
    RunAccountStartup(k);
    run_.Invalidate();
  }
  if (!run_.cancelled()) core_.started = 1;
}

void ForwardingPass::RunAccountStartup(int k) {
  Account& a = core_.settings.accounts[k];
  MailboxState& st = core_.mailbox(k);
  int count = protocols_.OpenRcvSession(k);
  if (count < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    run_.Beep(BeepKind::kExclamation);
    protocols_.CloseSession(k, false);
    return;
  }
  if (run_.cancelled()) return;
  st.message_count = count;
  // A single run (--once) is always a start-up: skipping the mail present
  // would then skip all mail, so only an account without stored IDs skips.
  bool skip = a.skip_existing_at_startup != 0 && (!core_.single_run || st.uids.empty());
  if (!skip && !st.ids_lost) {
    // The check's session is the pass's: no second connection to either server.
    run_.Touch();
    RunAccountPass(k, count);
    return;
  }
  protocols_.CloseSession(k, true);
  if (!CheckRelay(k)) return;
  protocols_.CloseSession(k, true);
  Started(k);
  if (run_.cancelled()) return;
  if (!skip) {
    run_.Touch();
    RunAccountPass(k);
    return;
  }
  if (a.no_uidl == 0) {
    st.first_index = 0;
    if (protocols_.SnapshotUids(k) != 1) protocols_.CloseSession(k, false);
  } else {
    st.first_index = st.message_count;
  }
  run_.Status("Waiting... ", kStatusWaiting);
}

bool ForwardingPass::CheckRelay(int k) {
  if (protocols_.OpenSendSession(k) < 0) {
    run_.Status("ERROR: OpenSendSession.", kStatusError);
    run_.RecordInfo("Can't connect to the SMTP server", kKindError, k);
    run_.Beep(BeepKind::kExclamation);
    protocols_.CloseSession(k, false);
    return false;
  }
  // A relay that fails the greeting or RSET ends the check; its socket is closed.
  if (protocols_.SmtpGreeting(k) < 0 || protocols_.SmtpReset(k) < 0) {
    protocols_.CloseSession(k, false);
    return false;
  }
  return true;
}

void ForwardingPass::Started(int k) {
  const Account& a = core_.settings.accounts[k];
  const MailboxState& st = core_.mailbox(k);
  if (st.message_count >= 1) {
    char text[128];
    if (a.skip_existing_at_startup != 0)
      std::snprintf(text, sizeof text, "Starting up : remaining %d mail(s) are not forwarded.",
                    st.message_count);
    else
      std::snprintf(text, sizeof text, "Starting up : %d mail(s) left in your mailbox. ",
                    st.message_count);
    run_.RecordInfo(text, kKindInformation, k);
  }
  if (run_.cancelled()) return;
  core_.started = 1;
  const char* login;
  if (a.use_apop != 0 && a.smtp_auth != 0)
    login = "APOP/SSMTP connection completed successfully.";
  else if (a.use_apop != 0)
    login = "APOP/SMTP connection completed successfully.";
  else if (a.smtp_auth != 0)
    login = "POP3/SSMTP connection completed successfully.";
  else
    login = "POP3/SMTP connection completed successfully.";
  run_.RecordInfo(login, kKindInformation, k);
  run_.RedrawHistory();
}

int ForwardingPass::MessageNumberAt(int k, int p) {
  const MailboxState& st = core_.mailbox(k);
  return core_.settings.accounts[k].pop_reverse_order != 0 ? st.message_count - 1 - p : p;
}

void ForwardingPass::ForgetUnfinished(int k, int p) {
  if (core_.settings.accounts[k].no_uidl != 0) return;  // position mode keeps first_index instead
  MailboxState& st = core_.mailbox(k);
  for (int q = p; q < st.message_count; ++q) {
    int m = MessageNumberAt(k, q);
    if (st.IsNew(m) && static_cast<size_t>(m) < st.uids.size())
      st.uids[static_cast<size_t>(m)].clear();
  }
}

bool ForwardingPass::JournalFailed(int k, bool written) {
  if (written) return false;
  run_.Status("ERROR: the journal of handled mail cannot be written.", kStatusError);
  run_.RecordInfo(
      "The journal of handled mail could not be written: " + core_.journal().last_error() +
          ". The pass stops here and nothing is deleted; free some space or make "
          "the data directory writable.",
      kKindError, k);
  return true;
}

void ForwardingPass::RecoverLostIds(int k) {
  MailboxState& st = core_.mailbox(k);
  const Account& a = core_.settings.accounts[k];
  if (a.no_uidl == 0) {
    if (protocols_.SnapshotUids(k) != 1) return;
  } else {
    if (protocols_.OpenRcvSession(k) < 0) {
      run_.Status("ERROR: OpenRcvSession.", kStatusError);
      run_.RecordInfo("Can't connect to the POP server", kKindError, k);
      return;
    }
    protocols_.CloseSession(k, true);
    st.first_index = st.message_count;
  }
  int count = st.message_count;
  if (run_.cancelled()) return;
  // Written down before anything else happens: from here on the lists hold
  // the mail that was there.
  if (!core_.SaveUidl()) return;
  st.ids_lost = false;
  if (JournalFailed(k, core_.journal().RecordFound(k) && core_.journal().Sync())) return;
  run_.RecordInfo("The list of handled mail was lost: the " + std::to_string(count) +
                      " mail(s) on the server now were taken as handled and not forwarded. "
                      "New mail is forwarded.",
                  kKindError, k);
}

void ForwardingPass::RunAccountPass(int k, int open) {
  Account& a = core_.settings.accounts[k];
  MailboxState& st = core_.mailbox(k);
  run_.pass_results.clear();
  ++core_.connection_count;
  if (st.ids_lost) {
    // What the damaged store held is not known: the mail present is taken
    // as handled rather than forwarded again.
    RecoverLostIds(k);
    return;
  }
  // Mail refused for good under other forwarding settings is tried once more.
  int retried = core_.RetryRefused(k, false);
  if (retried > 0)
    run_.RecordInfo("The forwarding settings changed: " + std::to_string(retried) +
                        " mail(s) the relay refused before are tried again.",
                    kKindInformation, k);
  int count = open >= 0 ? open : protocols_.OpenRcvSession(k);
  if (count < 0) {
    run_.Status("ERROR: OpenRcvSession.", kStatusError);
    run_.RecordInfo("Can't connect to the POP server", kKindError, k);
    return;
  }
  if (run_.cancelled()) return;
  st.message_count = count;
  run_.pass_results.assign(static_cast<size_t>(count), kNotHandled);
  if (a.no_uidl != 0) {
    if (st.message_count < st.first_index) {
      st.first_index = 0;
      run_.RecordInfo("The status of the mailbox has been updated. Scan all mails. ",
                      kKindInformation, k);
    }
  } else {
    st.first_index = 0;
    if (st.message_count == 0) st.uids.clear();
  }
  if (st.message_count > st.first_index) {
    if (protocols_.RetrieveNewMessages(k) != 1) {
      protocols_.CloseSession(k, false);
      // The start-up check still learns whether the relay answers.
      if (open >= 0 && !run_.cancelled() && CheckRelay(k)) {
        protocols_.CloseSession(k, true);
        Started(k);
      }
      return;
    }
  }
  protocols_.CloseSession(k, true);

  MessageRecord& message = run_.record;
  // However the pass ends, what was retrieved and not handled is let go, and
  // what was journaled goes to disk.
  struct Release {
    ForwardingPass& pass;
    int k;
    ~Release() {
      pass.protocols_.EndSendSession(k);
      pass.protocols_.DropRetrieved();
      pass.JournalFailed(k, pass.core_.journal().Sync());
    }
  } release{*this, k};
  if (open >= 0) {
    // The start-up check of the relay opens the connection the mail goes over.
    if (run_.cancelled() || !CheckRelay(k)) return;
    Started(k);
  }
  for (int p = st.first_index; p < st.message_count; ++p) {
    if (run_.cancelled()) return;
    run_.Touch();
    int m = MessageNumberAt(k, p);
    if (a.no_uidl == 0 && !st.IsNew(m)) continue;
    message.Clear();
    message.messageIndex = static_cast<uint32_t>(m);
    std::string file = core_.TempMessagePath(m + 1);
    std::string text;
    bool in_memory = protocols_.TakeRetrieved(m + 1, text);
    if (in_memory && !text.empty()) {
      message.Load(std::move(text));
    } else if (!LoadMessageFile(file)) {
      ForgetUnfinished(k, p);
      return;
    }
    // Whether another message of this pass is to be handled after this one.
    bool more = false;
    for (int q = p + 1; q < st.message_count && !more; ++q)
      more = a.no_uidl != 0 || st.IsNew(MessageNumberAt(k, q));
    protocols_.ExpectMoreMail(k, more);
    int r = processor_ != nullptr ? processor_->ProcessMessage(k) : 0;
    // A cancelled run leaves the stored IDs and results as they were.
    if (run_.cancelled()) return;
    size_t at = static_cast<size_t>(m);
    bool journal_failed = false;
    if (a.no_uidl == 0 && at < st.uids.size()) {
      if (r == 0) {
        st.uids[at].clear();
      } else if (!st.uids[at].empty()) {
        Failpoint("relay-accepted");
        // Handled for good: written down before anything is deleted, so a
        // crash from here on cannot bring it back. Mail to delete is owed its
        // deletion in the same line, until the server confirms it.
        bool owed = a.delete_after_forward != 0 && IsDeletableResult(message.resultCode);
        if (owed) st.owed.insert(st.uids[at]);
        journal_failed = JournalFailed(k, owed ? core_.journal().RecordOwed(k, st.uids[at])
                                               : core_.journal().Record(k, st.uids[at]));
        Failpoint("journal-written");
        if (!journal_failed && message.resultCode == kResultError) {
          // Refused for good: not tried again, unless the forwarding settings change.
          std::string digest = core_.ForwardingDigest(k);
          journal_failed = JournalFailed(k, core_.journal().RecordRefused(k, st.uids[at], digest));
          st.refused[st.uids[at]] = digest;
        }
      }
    }
    if (static_cast<size_t>(p) < run_.pass_results.size())
      run_.pass_results[static_cast<size_t>(p)] =
          static_cast<uint16_t>(message.resultCode & 0xFFFF);
    FreeMessageFile();
    if (!in_memory) std::remove(file.c_str());
    if (r == 0 || journal_failed) {
      ForgetUnfinished(k, p + 1);
      return;
    }
  }
  // The relay connection ends before the mailbox is opened again.
  protocols_.EndSendSession(k);
  // By ID, only mail owed a deletion (or all handled mail) needs a session;
  // by position, whatever the pass saw.
  bool due = a.no_uidl == 0 ? !st.owed.empty() || (a.delete_all_mail != 0 && st.message_count != 0)
                            : st.message_count != 0 && st.first_index < st.message_count;
  if (a.delete_after_forward != 0 && due) {
    // The handled IDs are on disk before the first DELE.
    if (JournalFailed(k, core_.journal().Sync())) return;
    protocols_.DeleteForwarded(k);
  }
  if (run_.cancelled()) return;
  st.first_index = a.no_uidl != 0 ? st.message_count : 0;
  run_.Status("Waiting... ", kStatusWaiting);
}

void ForwardingPass::DeleteAllOnQuit() {
  if (core_.started != 1 || core_.settings.global.delete_all_on_quit == 0) return;
  if (core_.settings.global.delete_on_quit_immediately == 0) {
    MessageAnswer answer = run_.Ask("Delete all incoming mails on the mailbox of all accounts?",
                                    "Confirmation", MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageAnswer::kYes) return;
  }
  for (int k = 0; k < kAccountCount; ++k) {
    const Account& a = core_.settings.accounts[k];
    if (a.enabled == 0 || a.delete_after_forward != 0 || core_.mailbox(k).message_count == 0)
      continue;
    protocols_.DeleteAll(k);
    run_.RecordInfo("The incoming mails on the mailbox have been deleted.", kKindInformation, k);
    run_.Invalidate();
  }
}

bool ForwardingPass::LoadMessageFile(const std::string& path) {
  MessageRecord& message = run_.record;
  std::string text;
  bool ok = false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0) {
    long end = std::ftell(f);
    std::rewind(f);
    if (end > 0 && static_cast<size_t>(end) <= kLargestMessage) {
      try {
        text.resize(static_cast<size_t>(end));
        // Never more than the size measured above, whatever the file does meanwhile.
        text.resize(std::fread(text.data(), 1, text.size(), f));
        ok = !text.empty();
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
  }
  if (f != nullptr) std::fclose(f);
  if (!ok) {
    run_.RecordInfo("Error: Cannot open or allocate temporary file", kKindError, -1);
    return false;
  }
  // The message is read once; the analysis only reads it.
  message.Load(std::move(text));
  return true;
}

void ForwardingPass::FreeMessageFile() {
  // The views into the text go with it; what the pass reads afterwards stays.
  MessageRecord& r = run_.record;
  uint32_t index = r.messageIndex, result = r.resultCode;
  int32_t size = r.fileSize;
  r.Clear();
  r.messageIndex = index;
  r.resultCode = result;
  r.fileSize = size;
}

}  // namespace quillet
