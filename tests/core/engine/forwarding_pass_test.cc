/*
 * Drives ForwardingPass over the fake protocols and processor and checks what each pass leaves
 * behind: the protocol call log, the texts the processor saw, the engine's stored IDs, positions
 * and pass results, and the rows, statuses and dialogs of the recording UI. Tests enter either
 * through ExecuteCommand, as the window would, or through RunAccountPass and RunAccountStartup for
 * one account. The cases cover which accounts are due on a tick, UIDL and position mode, reverse
 * order, failure part-way through a mailbox, start-up reports and refusals, deleting on quit,
 * leftover temporary files and message buffer sizing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_core.h"
#include "fake_protocols.h"
#include "support/fake_clock.h"
#include "support/recording_ui.h"
#include "support/sandbox.h"

namespace quillet {
namespace {

using testing::FakeClock;
using testing::FakeProcessor;
using testing::FakeProtocols;
using testing::RecordingUi;

class ForwardingPassTest : public testing::FakeEngineTest {
 protected:
  // Each message's text is "body of " plus its ID, which Bodies turns expected IDs into.
  void Mail(int k, std::vector<std::string> uids) {
    for (const std::string& uid : uids)
      protocols->boxes[k].messages.push_back({uid, "body of " + uid});
  }
  // An empty string marks a slot whose message is not recorded as handled.
  std::vector<std::string> StoredUids(int k) {
    std::vector<std::string> out;
    const MailboxState& st = engine->mailbox(k);
    for (const std::string& uid : st.uids) out.push_back(uid);
    return out;
  }
  static std::vector<std::string> Bodies(std::vector<std::string> uids) {
    for (std::string& u : uids) u = "body of " + u;
    return uids;
  }
};

// With intervals 5, 1 and 2, account 0 opens on ticks 5, 10 and 15, account 1 on all 15 ticks, and
// account 2 on ticks 2 to 14, seven times. On a tick shared by several accounts they open in index
// order.
TEST_F(ForwardingPassTest, DueAccountsByTickAndIntervalInIndexOrder) {
  Configure(0, "five").check_interval_minutes = 5;
  Configure(1, "one").check_interval_minutes = 1;
  Configure(2, "two").check_interval_minutes = 2;
  pass->ExecuteCommand(kCommandTick);  // before any start-up run: nothing
  EXPECT_TRUE(protocols->calls.empty());
  EXPECT_EQ(engine->tick_counter, 0);

  pass->ExecuteCommand(kCommandStartForwarding);
  EXPECT_EQ(engine->started, 1);
  protocols->calls.clear();
  for (int i = 0; i < 15; ++i) pass->ExecuteCommand(kCommandTick);
  std::vector<std::string> opens = protocols->CallsStartingWith("pop-open 0");
  EXPECT_EQ(opens, (std::vector<std::string>{"pop-open 0 tick 5", "pop-open 0 tick 10",
                                             "pop-open 0 tick 15"}));
  EXPECT_EQ(protocols->CallsStartingWith("pop-open 1").size(), 15u);
  EXPECT_EQ(protocols->CallsStartingWith("pop-open 2").size(), 7u);
  std::vector<std::string> all = protocols->CallsStartingWith("pop-open");
  auto at10 = std::find(all.begin(), all.end(), "pop-open 0 tick 10");
  ASSERT_NE(at10, all.end());
  EXPECT_EQ(*(at10 + 1), "pop-open 1 tick 10");
  EXPECT_EQ(*(at10 + 2), "pop-open 2 tick 10");
  // Each of the three configured accounts also made one start-up pass.
  EXPECT_EQ(engine->connection_count, 15 + 7 + 3 + 3);  // ticks plus the start-up passes

  // "Start forwarding" counts the intervals again from that moment.
  pass->ExecuteCommand(kCommandStartForwarding);
  // The counter restarts, so after four ticks the five-minute account is not yet due.
  EXPECT_EQ(engine->tick_counter, 0);
  protocols->calls.clear();
  for (int i = 0; i < 4; ++i) pass->ExecuteCommand(kCommandTick);
  EXPECT_TRUE(protocols->CallsStartingWith("pop-open 0").empty());
}

TEST_F(ForwardingPassTest, ScheduleStopsTheHoursWhoseBitIsSet) {
  Account& a = Configure(0, "alice");
  a.schedule_enabled = 1;
  struct Case {
    // The cases place the stop bit for day d and hour h in word d (Monday 0 … Sunday 6) at bit 23
    // - h: Monday 0:30 is bit 23 of word 0, Sunday 23:30 bit 0 of word 6, Wednesday 12:00 bit 11
    // of word 2. The minute does not matter.
    int day;  // December 2026: the 7th is a Monday, the 13th a Sunday
    int hour, minute;
    int word;
    uint32_t bit;
    int hold;
  } cases[] = {
      {7, 0, 30, 0, 1u << 23, 0},
      {13, 23, 30, 6, 1u << 0, 0},
      {9, 12, 0, 2, 1u << 11, 0},
      {7, 0, 30, 0, 1u << 23, 1},  // held mail: the account is checked in every hour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day * 100 + c.hour);
    clock.SetLocalTime(2026, 12, c.day, c.hour, c.minute);
    a.schedule_hold_mail = static_cast<int16_t>(c.hold);
    std::fill(std::begin(a.schedule_stop_hours), std::end(a.schedule_stop_hours), 0u);
    // No stop bits set: due whatever the hour.
    EXPECT_EQ(pass->IsAccountDue(a), 1);
    a.schedule_stop_hours[c.word] = c.bit;
    // Only the current hour is stopped; held mail keeps the account due.
    EXPECT_EQ(pass->IsAccountDue(a), c.hold ? 1 : 0);
    a.schedule_stop_hours[c.word] = ~c.bit;  // every other hour stopped
    EXPECT_EQ(pass->IsAccountDue(a), 1);
  }
  // With the schedule off the stop bits are ignored.
  a.schedule_enabled = 0;
  a.schedule_stop_hours[0] = 0xFFFFFF;
  EXPECT_EQ(pass->IsAccountDue(a), 1);
}

TEST_F(ForwardingPassTest, StoppedAccountIsNotCheckedOnItsTick) {
  Account& a = Configure(0, "alice");
  a.check_interval_minutes = 1;
  a.schedule_enabled = 1;
  // Marked as started directly, so the tick runs without a start-up pass first.
  engine->started = 1;
  clock.SetLocalTime(2026, 12, 8, 9, 15);  // Tuesday
  // Tuesday is word 1 and 9 o'clock is bit 23 - 9 = 14, so only the 9:00 hour is stopped and the
  // 10:00 tick checks the account.
  a.schedule_stop_hours[1] = 1u << (23 - 9);
  pass->ExecuteCommand(kCommandTick);
  EXPECT_TRUE(protocols->calls.empty());
  clock.SetLocalTime(2026, 12, 8, 10, 0);
  pass->ExecuteCommand(kCommandTick);
  EXPECT_EQ(protocols->CallsStartingWith("pop-open").size(), 1u);
}

TEST_F(ForwardingPassTest, UidlModeForwardsOnlyUnknownMailAndStoresTheListing) {
  Configure(0, "alice");
  Mail(0, {"a", "b", "c"});
  engine->mailbox(0).uids = {"b"};
  // With "b" stored, only "a" and "c" reach the processor.
  pass->RunAccountPass(0);
  EXPECT_EQ(processor->seen, Bodies({"a", "c"}));
  EXPECT_EQ(StoredUids(0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(engine->mailbox(0).first_index, 0);
  EXPECT_EQ(ui.StatusTexts().back(), "Waiting... ");
  // Handled messages get the processor's result code (0 here); the known message "b" is left
  // kNotHandled.
  EXPECT_EQ(run->pass_results[0], 0);
  EXPECT_EQ(run->pass_results[1], kNotHandled);
  EXPECT_EQ(run->pass_results[2], 0);
  // Temporary files of handled messages are gone after the pass.
  EXPECT_FALSE(Exists(engine->TempMessagePath(1)));
  EXPECT_FALSE(Exists(engine->TempMessagePath(3)));
  EXPECT_EQ(protocols->CallsStartingWith("close 0").size(), 1u);  // closed before processing

  // A second pass finds nothing new.
  processor->seen.clear();
  pass->RunAccountPass(0);
  EXPECT_TRUE(processor->seen.empty());

  // An empty mailbox forgets every stored ID.
  protocols->boxes[0].messages.clear();
  // An empty mailbox is not retrieved from, so retrieval stays at the two calls of the earlier
  // passes.
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->mailbox(0).uid_count(), 0);
  EXPECT_TRUE(protocols->CallsStartingWith("retrieve").size() == 2u);
}

TEST_F(ForwardingPassTest, PositionModeRemembersHowFarItGot) {
  Configure(0, "alice").no_uidl = 1;
  Mail(0, {"a", "b", "c"});
  // Position mode starts at index 2, so only the third message, "c", is processed, and first_index
  // moves to the count, 3.
  engine->mailbox(0).first_index = 2;
  pass->RunAccountPass(0);
  EXPECT_EQ(processor->seen, Bodies({"c"}));
  EXPECT_EQ(engine->mailbox(0).first_index, 3);

  // Nothing new: no retrieval at all.
  pass->RunAccountPass(0);
  // With the count equal to first_index (3) the pass does not retrieve at all.
  EXPECT_EQ(protocols->CallsStartingWith("retrieve").size(), 1u);

  // Another client removed mail: the whole mailbox is scanned again.
  protocols->boxes[0].messages.resize(1);
  processor->seen.clear();
  pass->RunAccountPass(0);
  EXPECT_EQ(processor->seen, Bodies({"a"}));
  EXPECT_EQ(ui.RowTexts().back(), "The status of the mailbox has been updated. Scan all mails. ");
  EXPECT_EQ(engine->mailbox(0).first_index, 1);
}

TEST_F(ForwardingPassTest, ReverseOrderHandlesTheLastMessageFirst) {
  Configure(0, "alice").pop_reverse_order = 1;
  Mail(0, {"1", "2", "3", "4", "5"});
  // Only the message at index 4, the last one, gets result 7; the hook overrides the stamped code.
  processor->hook = [this] { run->record.resultCode = run->record.messageIndex == 4 ? 7 : 0; };
  pass->RunAccountPass(0);
  // Processing runs from the last index down to 0.
  EXPECT_EQ(processor->indexes, (std::vector<uint32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(processor->seen, Bodies({"5", "4", "3", "2", "1"}));
  EXPECT_EQ(run->pass_results[0], 7);  // the last message's result lands at position 0
  EXPECT_EQ(run->pass_results[4], 0);
}

TEST_F(ForwardingPassTest, FailureOnTheThirdOfFiveRetriesTheRestOnTheNextPass) {
  // Each round resets the mailbox, stored IDs and logs, so both orders start from the same five
  // messages.
  for (int reverse = 0; reverse <= 1; ++reverse) {
    SCOPED_TRACE(reverse);
    Account& a = Configure(0, "alice");
    a.pop_reverse_order = static_cast<int16_t>(reverse);
    a.delete_after_forward = 1;
    protocols->boxes[0].messages.clear();
    engine->mailbox(0).uids.clear();
    Mail(0, {"m1", "m2", "m3", "m4", "m5"});
    std::vector<std::string> order = reverse
                                         ? std::vector<std::string>{"m5", "m4", "m3", "m2", "m1"}
                                         : std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"};
    processor->seen.clear();
    // The third message handled fails; processing stops there and the two after it are not seen.
    processor->failing = {"body of " + order[2]};
    protocols->calls.clear();
    ui.statuses.clear();

    pass->RunAccountPass(0);
    EXPECT_EQ(processor->seen, Bodies({order[0], order[1], order[2]}));
    // A pass with a failure deletes nothing from the server.
    EXPECT_TRUE(protocols->CallsStartingWith("delete-forwarded").empty());
    EXPECT_TRUE(ui.StatusTexts().empty() || ui.StatusTexts().back() != "Waiting... ");
    std::vector<std::string> stored = StoredUids(0);
    // Slots follow mailbox positions, not processing order, so in reverse mode slots 3 and 4 hold
    // m4 and m5.
    for (int i = 0; i < 5; ++i) {
      bool done = stored[i] == order[0] || stored[i] == order[1];
      bool kept = !stored[i].empty();
      EXPECT_EQ(kept, done) << "slot " << i << " holds '" << stored[i] << "'";
    }

    processor->seen.clear();
    processor->failing.clear();
    pass->RunAccountPass(0);
    // The next pass handles the failed message and the two after it, then deletes once.
    EXPECT_EQ(processor->seen, Bodies({order[2], order[3], order[4]}));
    EXPECT_EQ(protocols->CallsStartingWith("delete-forwarded").size(), 1u);
  }
}

TEST_F(ForwardingPassTest, PositionModeFailureKeepsTheWindow) {
  Configure(0, "alice").no_uidl = 1;
  Mail(0, {"a", "b", "c"});
  processor->failing = {"body of b"};
  // "a" succeeds but "b" fails, yet first_index stays at 0, so the next pass handles all three
  // again.
  pass->RunAccountPass(0);
  EXPECT_EQ(engine->mailbox(0).first_index, 0);
  processor->failing.clear();
  processor->seen.clear();
  pass->RunAccountPass(0);
  EXPECT_EQ(processor->seen, Bodies({"a", "b", "c"}));
  EXPECT_EQ(engine->mailbox(0).first_index, 3);
}

TEST_F(ForwardingPassTest, MissingTemporaryFileEndsThePassAndKeepsTheMailNew) {
  Configure(0, "alice");
  Mail(0, {"a", "b", "c"});
  // Message 2's file is never written, so the pass stops after "a" with an error row.
  protocols->boxes[0].skip_file_of = true;
  protocols->boxes[0].skipped_number = 2;
  pass->RunAccountPass(0);
  EXPECT_EQ(processor->seen, Bodies({"a"}));
  EXPECT_EQ(ui.RowTexts().back(), "Error: Cannot open or allocate temporary file");
  EXPECT_EQ(ui.rows.back().icon, 4);
  EXPECT_EQ(ui.rows.back().account, " ");
  // Only "a" is recorded as handled; "b" and "c" stay new for the next pass.
  EXPECT_EQ(StoredUids(0), (std::vector<std::string>{"a", "", ""}));
  EXPECT_TRUE(Exists(engine->TempMessagePath(3)));  // left for the next pass to overwrite

  protocols->boxes[0].skip_file_of = false;
  processor->seen.clear();
  pass->RunAccountPass(0);
  EXPECT_EQ(processor->seen, Bodies({"b", "c"}));
}

TEST_F(ForwardingPassTest, RetrievalOrLoginFailureHandlesNothing) {
  Configure(0, "alice");
  Mail(0, {"a"});
  // A failed retrieval drops the POP3 session instead of closing it politely and stores no IDs.
  protocols->boxes[0].fail_retrieve = true;
  pass->RunAccountPass(0);
  EXPECT_TRUE(processor->seen.empty());
  EXPECT_EQ(protocols->CallsStartingWith("drop 0").size(), 1u);
  EXPECT_EQ(engine->mailbox(0).uid_count(), 0);

  protocols->boxes[0].refuse_login = true;
  pass->RunAccountPass(0);
  EXPECT_EQ(ui.StatusTexts().back(), "ERROR: OpenRcvSession.");
  EXPECT_EQ(ui.rows.back().subject, "Can't connect to the POP server");
  // The POP3 user name is shown in parentheses as the row's account.
  EXPECT_EQ(ui.rows.back().account, "(alice)");
  // Both failed passes count as connections.
  EXPECT_EQ(engine->connection_count, 2);
}

TEST_F(ForwardingPassTest, DeletionFollowsTheFlagsAndSeesThePassResults) {
  Account& a = Configure(0, "alice");
  Mail(0, {"a", "b", "c"});
  // "a" is known, so this pass handles "b" and "c" with result 12 but deletes nothing while the
  // flag is off.
  engine->mailbox(0).uids = {"a"};
  processor->result_code = 12;
  pass->RunAccountPass(0);
  EXPECT_TRUE(protocols->CallsStartingWith("delete-forwarded").empty());  // flag off

  a.delete_after_forward = 1;
  // Now "a" to "c" are all stored, so only "d" is handled, with result 7; the three known messages
  // keep kNotHandled.
  protocols->boxes[0].messages.push_back({"d", "body of d"});
  processor->result_code = 7;
  pass->RunAccountPass(0);
  ASSERT_EQ(protocols->CallsStartingWith("delete-forwarded").size(), 1u);
  EXPECT_EQ(protocols->deleted_results,
            (std::vector<uint16_t>{kNotHandled, kNotHandled, kNotHandled, 7}));

  // With no messages the pass makes no deletion call, so the count stays at 1.
  protocols->boxes[0].messages.clear();  // empty mailbox: nothing to delete
  pass->RunAccountPass(0);
  EXPECT_EQ(protocols->CallsStartingWith("delete-forwarded").size(), 1u);
}

TEST_F(ForwardingPassTest, StartupReportsTheMailboxAndForwards) {
  Configure(0, "alice");
  Mail(0, {"a", "b"});
  pass->ExecuteCommand(kCommandStartForwarding);
  EXPECT_EQ(engine->started, 1);
  EXPECT_EQ(ui.RowTexts(),
            (std::vector<std::string>{"Starting up : 2 mail(s) left in your mailbox. ",
                                      "POP3/SMTP connection completed successfully."}));
  EXPECT_EQ(processor->seen, Bodies({"a", "b"}));
  // The start-up run redraws the window once.
  EXPECT_EQ(ui.redraws, 1);
  // The check's sessions are the pass's: one connection to each server.
  std::vector<std::string> expected = {"pop-open 0 tick 0", "retrieve 0",   "close 0",
                                       "smtp-open 0",       "smtp-greet 0", "smtp-rset 0",
                                       "smtp-end 0"};
  EXPECT_EQ(protocols->calls, expected);
  // The UIDL store is saved after every command.
  EXPECT_EQ(ReadFile(engine->paths.UidlStorePath()).size(), 2949176u);
}

TEST_F(ForwardingPassTest, StartupWithSkipMarksPresentMailAsHandled) {
  Account& a = Configure(0, "alice");
  // Skipping at start-up marks the messages present as known by taking a snapshot of their IDs
  // rather than processing them.
  a.skip_existing_at_startup = 1;
  Mail(0, {"a", "b"});
  pass->ExecuteCommand(kCommandStartForwarding);
  EXPECT_EQ(ui.RowTexts().front(), "Starting up : remaining 2 mail(s) are not forwarded.");
  EXPECT_TRUE(processor->seen.empty());
  EXPECT_EQ(StoredUids(0), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ui.StatusTexts().back(), "Waiting... ");

  // The first tick forwards only what came later.
  Mail(0, {"c"});
  // An interval of 1 makes account 0 due on the first tick.
  a.check_interval_minutes = 1;
  pass->ExecuteCommand(kCommandTick);
  EXPECT_EQ(processor->seen, Bodies({"c"}));

  // Position mode remembers the count instead.
  Account& b = Configure(1, "bob");
  b.skip_existing_at_startup = 1;
  b.no_uidl = 1;
  Mail(1, {"x", "y", "z"});
  // Position mode records the count (3) as first_index and takes no ID snapshot.
  pass->RunAccountStartup(1);
  EXPECT_EQ(engine->mailbox(1).first_index, 3);
  EXPECT_TRUE(protocols->CallsStartingWith("snapshot 1").empty());
}

TEST_F(ForwardingPassTest, ASingleRunSkipsPresentMailOnlyForAnAccountWithoutStoredIds) {
  engine->single_run = true;
  Account& a = Configure(0, "alice");
  a.skip_existing_at_startup = 1;
  Mail(0, {"a", "b"});
  // Starting up without stored IDs marks "a" and "b" handled; with them stored, the second
  // start-up forwards only "c".
  pass->RunAccountStartup(0);  // the first run: the mail present is marked as handled
  EXPECT_TRUE(processor->seen.empty());
  EXPECT_EQ(StoredUids(0), (std::vector<std::string>{"a", "b"}));
  Mail(0, {"c"});
  pass->RunAccountStartup(0);  // a later run forwards what came since
  EXPECT_EQ(processor->seen, Bodies({"c"}));
}

TEST_F(ForwardingPassTest, StartupNamesTheLogins) {
  struct Case {
    int apop, auth;
    const char* text;
  } cases[] = {{1, 1, "APOP/SSMTP connection completed successfully."},
               {1, 0, "APOP/SMTP connection completed successfully."},
               {0, 1, "POP3/SSMTP connection completed successfully."},
               {0, 0, "POP3/SMTP connection completed successfully."}};
  for (const Case& c : cases) {
    Account& a = Configure(0, "alice");
    // use_apop selects "APOP" over "POP3" and smtp_auth "SSMTP" over "SMTP" in the success row.
    a.use_apop = static_cast<int16_t>(c.apop);
    a.smtp_auth = static_cast<int16_t>(c.auth);
    pass->RunAccountStartup(0);
    EXPECT_EQ(ui.RowTexts().back(), c.text);
  }
  // Each of the four start-ups adds just the success row, since the mailbox is empty.
  EXPECT_EQ(ui.RowTexts().size(), 4u);  // an empty mailbox gets no note
}

TEST_F(ForwardingPassTest, StartupFailuresAreReportedAndTheRunStillStarts) {
  Configure(0, "alice");
  Configure(1, "bob");
  protocols->boxes[0].refuse_login = true;
  protocols->boxes[1].refuse_relay = true;
  // Both failures are reported with a row, a status and a beep, yet the run is still marked
  // started.
  pass->ExecuteCommand(kCommandStartForwarding);
  EXPECT_EQ(engine->started, 1);
  EXPECT_EQ(ui.RowTexts(), (std::vector<std::string>{"Can't connect to the POP server",
                                                     "Can't connect to the SMTP server"}));
  EXPECT_EQ(ui.StatusTexts(),
            (std::vector<std::string>{"ERROR: OpenRcvSession.", "ERROR: OpenSendSession."}));
  EXPECT_EQ(ui.beeps.size(), 2u);
  EXPECT_TRUE(protocols->CallsStartingWith("retrieve").empty());
}

TEST_F(ForwardingPassTest, RefusedStartupShowsWhyAndStartsNothing) {
  // With no account configured, start-up is refused with an alert and startup_refused is set.
  pass->ExecuteCommand(kCommandStartForwarding);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "There is no available account.");
  EXPECT_EQ(ui.messages[0].caption, "ALERT");
  EXPECT_EQ(ui.messages[0].icon, MessageIcon::kExclamation);
  EXPECT_TRUE(engine->startup_refused);

  Configure(1, "bob");
  Account& c = Configure(3, "");
  // Account 3 is enabled but has no POP3 user, so start-up names that account as wrongly set and
  // opens no connection.
  c.pop3_user[0] = '\0';
  pass->ExecuteCommand(kCommandStartForwarding);
  EXPECT_EQ(ui.messages.back().text, "Wrong account settings.\nAccount(3)");
  EXPECT_EQ(engine->started, 0);
  EXPECT_TRUE(protocols->calls.empty());
}

TEST_F(ForwardingPassTest, StartupTimerCommandAndTrayOption) {
  Configure(0, "alice");
  engine->settings.global.tray_at_startup = 1;
  // The start-up timer command kills its timer and, with tray_at_startup set, sends the window to
  // the tray once.
  pass->ExecuteCommand(kCommandStartupTimer);
  EXPECT_EQ(ui.startup_timer_kills, 1);
  EXPECT_EQ(ui.tray, 1);

  engine->account(0).enabled = 0;  // refused run: stays in the window
  engine->started = 0;
  // A refused start does not go to the tray again; the count stays at 1.
  pass->ExecuteCommand(kCommandStartForwarding);
  EXPECT_EQ(ui.tray, 1);
}

TEST_F(ForwardingPassTest, QuitMenuItemIsGreyWhileACommandRuns) {
  pass->ExecuteCommand(kCommandTick);
  // The menu item is disabled (false) when the command starts and enabled (true) when it ends;
  // working and busy are reset.
  EXPECT_EQ(ui.menu, (std::vector<std::pair<int, bool>>{{40015, false}, {40015, true}}));
  EXPECT_EQ(engine->working, 0);
  EXPECT_EQ(engine->busy, 0);
}

TEST_F(ForwardingPassTest, DeleteAllOnQuitAsksAndSkipsAccountsThatDeleteThemselves) {
  Configure(0, "alice");
  Configure(1, "bob").delete_after_forward = 1;
  Configure(2, "carol");
  Configure(3, "dave").enabled = 0;
  // Account 2 gets no message count, so with account 1 deleting after forwarding and account 3
  // disabled, only account 0 is emptied.
  for (int k : {0, 1, 3}) engine->mailbox(k).message_count = 4;
  engine->settings.global.delete_all_on_quit = 1;

  pass->DeleteAllOnQuit();  // never started: nothing
  EXPECT_TRUE(ui.messages.empty());

  engine->started = 1;
  // Answering No shows the confirmation once and deletes nothing.
  ui.answer = MessageAnswer::kNo;
  pass->DeleteAllOnQuit();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Delete all incoming mails on the mailbox of all accounts?");
  EXPECT_EQ(ui.messages[0].caption, "Confirmation");
  EXPECT_EQ(ui.messages[0].buttons, MessageButtons::kYesNo);
  EXPECT_TRUE(protocols->calls.empty());

  ui.answer = MessageAnswer::kYes;
  pass->DeleteAllOnQuit();
  EXPECT_EQ(protocols->calls, (std::vector<std::string>{"delete-all 0"}));
  EXPECT_EQ(ui.RowTexts(),
            (std::vector<std::string>{"The incoming mails on the mailbox have been deleted."}));

  // With immediate deletion set, no question is asked and account 0 is emptied again.
  engine->settings.global.delete_on_quit_immediately = 1;
  pass->DeleteAllOnQuit();
  EXPECT_EQ(ui.messages.size(), 2u);  // not asked again
  EXPECT_EQ(protocols->calls.size(), 2u);
}

TEST_F(ForwardingPassTest, LeftoversOfACrashedRunAreRemovedAtStartUp) {
  WriteFile(engine->TempMessagePath(3), "half a message");
  WriteFile(dirs().temporary + "$qltdiv0.eml", "half a piece");
  WriteFile(dirs().temporary + "unrelated.txt", "kept");
  // Loading removes leftover temporary message files and "$qltdiv" pieces but keeps other files in
  // the directory.
  engine->LoadAll();
  EXPECT_FALSE(Exists(engine->TempMessagePath(3)));
  EXPECT_FALSE(Exists(dirs().temporary + "$qltdiv0.eml"));
  EXPECT_TRUE(Exists(dirs().temporary + "unrelated.txt"));
}

TEST_F(ForwardingPassTest, LoadMessageFileSizesTheBufferAndRejectsEmptyFiles) {
  struct Case {
    size_t size, capacity;
  } cases[] = {{1, 1048576},       {524287, 1048576},  {524288, 1048576}, {600000, 1200000},
               {1048575, 2097150}, {1048576, 2097152}, {3000000, 4048576}};
  for (const Case& c : cases) EXPECT_EQ(MessageBufferCapacity(c.size), c.capacity) << c.size;

  std::string path = engine->TempMessagePath(1);
  WriteFile(path, "Subject: hi\r\n\r\nbody\r\n.\r\n");
  ASSERT_TRUE(pass->LoadMessageFile(path));
  // 24 is the file's byte length: 13 for the subject line, 2 for the blank line, 6 for "body", 3
  // for the dot line.
  EXPECT_EQ(run->record.fileSize, 24);
  EXPECT_EQ(run->record.capacity, 1048576u);
  EXPECT_EQ(run->record.text, "Subject: hi\r\n\r\nbody\r\n.\r\n");
  pass->FreeMessageFile();
  EXPECT_FALSE(Present(run->record.text));

  // An empty file and a missing file fail alike, each adding one error row.
  WriteFile(path, "");
  EXPECT_FALSE(pass->LoadMessageFile(path));
  EXPECT_FALSE(pass->LoadMessageFile(engine->TempMessagePath(77)));
  EXPECT_EQ(ui.RowTexts(),
            (std::vector<std::string>(2, "Error: Cannot open or allocate temporary file")));
}

TEST_F(ForwardingPassTest, ZeroIntervalFromADamagedFileIsCheckedEveryTick) {
  // A zero interval does not stop the account: it is checked on the very next tick.
  Configure(0, "alice").check_interval_minutes = 0;
  engine->started = 1;
  pass->ExecuteCommand(kCommandTick);
  EXPECT_EQ(protocols->CallsStartingWith("pop-open").size(), 1u);
}

}  // namespace
}  // namespace quillet
