#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/forwarding_pass.h"
#include "engine/protocols.h"
#include "engine/run.h"
#include "support/fake_clock.h"
#include "support/recording_ui.h"
#include "support/sandbox.h"

namespace quillet::testing {

// A mailbox behind the protocol interface: it lists, marks and "retrieves"
// into the engine's temporary files the way the POP3 client does.
struct FakeMailbox {
  // Position i in this list is message number i + 1; the unique ID is what UIDL mode compares with
  // the engine's stored IDs.
  std::vector<std::pair<std::string, std::string>> messages;  // unique ID, text
  bool refuse_login = false;
  bool fail_retrieve = false;
  bool refuse_relay = false;
  // Takes effect only together with `skipped_number`, and is checked in WriteMessage.
  bool skip_file_of = false;  // leave one temporary file unwritten
  int skipped_number = 0;     // 1-based message number whose file is not written
};

class FakeProtocols final : public MailProtocols {
 public:
  // `engine_` is taken once from the first run; Bind changes only `run_`, so every bound run must
  // share this engine.
  explicit FakeProtocols(Run& run) : run_(&run), engine_(run.core()) {}
  // Serves `run` from now on (a worker's, instead of the test's own).
  void Bind(Run& run) { run_ = &run; }

  // The tick is logged so scheduling tests can tell which tick opened which account. The count
  // stored here is what DeleteForwarded later uses to size its copy of the pass results.
  int OpenRcvSession(int k) override {
    calls.push_back("pop-open " + std::to_string(k) + " tick " +
                    std::to_string(engine_.tick_counter));
    if (boxes[k].refuse_login) return -1;
    engine_.mailbox(k).message_count = static_cast<int32_t>(boxes[k].messages.size());
    return engine_.mailbox(k).message_count;
  }
  // Either way the SMTP session counts as ended, so a later EndSendSession logs nothing.
  void CloseSession(int k, bool polite) override {
    calls.push_back(std::string(polite ? "close " : "drop ") + std::to_string(k));
    smtp_open = false;
  }
  // Replaces the stored IDs with the whole current listing, marking everything present as already
  // known.
  int SnapshotUids(int k) override {
    calls.push_back("snapshot " + std::to_string(k));
    MailboxState& st = engine_.mailbox(k);
    st.uids.clear();
    for (auto& [uid, text] : boxes[k].messages) st.uids.push_back(uid);
    return 1;
  }
  // UIDL mode (no_uidl == 0) writes only messages whose ID is not stored: with stored {"b"} and
  // mailbox a, b, c, is_new becomes {1, 0, 1} and files 1 and 3 are written. Position mode writes
  // every message from first_index on and leaves all of them flagged new.
  int RetrieveNewMessages(int k) override {
    calls.push_back("retrieve " + std::to_string(k));
    FakeMailbox& box = boxes[k];
    if (box.fail_retrieve) return -1;
    MailboxState& st = engine_.mailbox(k);
    int n = static_cast<int>(box.messages.size());
    st.is_new.assign(static_cast<size_t>(n), 1);
    if (engine_.account(k).no_uidl == 0) {
      for (int i = 0; i < n; ++i) {
        bool known = false;
        for (const std::string& uid : st.uids) known = known || box.messages[i].first == uid;
        st.is_new[i] = known ? 0 : 1;
        if (!known) WriteMessage(k, i);
      }
      // The stored list becomes the full server listing here, before any message is processed.
      st.uids.clear();
      for (int i = 0; i < n; ++i) st.uids.push_back(box.messages[i].first);
    } else {
      for (int i = st.first_index; i < n; ++i) WriteMessage(k, i);
    }
    return 1;
  }
  int DeleteForwarded(int k) override {
    calls.push_back("delete-forwarded " + std::to_string(k));
    // Requires pass_results to hold at least message_count entries; the first message_count
    // results are copied.
    deleted_results.assign(run_->pass_results.begin(),
                           run_->pass_results.begin() + engine_.mailbox(k).message_count);
    engine_.mailbox(k).owed.clear();  // the server confirmed every deletion
    return 1;
  }
  int DeleteAll(int k) override {
    calls.push_back("delete-all " + std::to_string(k));
    return 1;
  }
  // The session is marked open even when the relay is refused, so EndSendSession still logs its
  // end.
  int OpenSendSession(int k) override {
    calls.push_back("smtp-open " + std::to_string(k));
    smtp_open = true;
    return boxes[k].refuse_relay ? -1 : 1;
  }
  int SmtpGreeting(int k) override {
    calls.push_back("smtp-greet " + std::to_string(k));
    return 1;
  }
  int SmtpReset(int k) override {
    calls.push_back("smtp-rset " + std::to_string(k));
    return 1;
  }
  void EndSendSession(int k) override {
    if (smtp_open) calls.push_back("smtp-end " + std::to_string(k));
    smtp_open = false;
  }
  bool smtp_open = false;

  // Calls that begin with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  std::array<FakeMailbox, kAccountCount> boxes;
  std::vector<std::string> calls;
  std::vector<uint16_t> deleted_results;

 private:
  // The file is named by the 1-based message number and truncated, so it replaces anything an
  // earlier pass left there.
  void WriteMessage(int k, int i) {
    FakeMailbox& box = boxes[k];
    // The skipped message's file is not written, so the pass finds no file for it, or an older one
    // if any is left.
    if (box.skip_file_of && box.skipped_number == i + 1) return;
    std::ofstream out(engine_.TempMessagePath(i + 1), std::ios::binary | std::ios::trunc);
    out << box.messages[i].second;
  }

  Run* run_;
  EngineCore& engine_;
};

// Per-message processing stand-in: remembers what it saw and answers with the
// result the test chose for that message text.
class FakeProcessor final : public MessageProcessor {
 public:
  explicit FakeProcessor(Run& run) : run_(&run) {}
  void Bind(Run& run) { run_ = &run; }

  // The result code is stamped on the record before `hook` runs, so a hook can override it per
  // message. Returns 0, a processing failure, when the text is listed in `failing`.
  int ProcessMessage(int k) override {
    std::string text(run_->record.text);
    seen.push_back(text);
    accounts.push_back(k);
    indexes.push_back(run_->record.messageIndex);
    run_->record.resultCode = result_code;
    if (hook) hook();
    return std::find(failing.begin(), failing.end(), text) == failing.end() ? 1 : 0;
  }

  std::vector<std::string> seen;
  std::vector<int> accounts;
  std::vector<uint32_t> indexes;
  std::vector<std::string> failing;  // message texts for which processing fails
  uint32_t result_code = 0;
  std::function<void()> hook;

 private:
  Run* run_;
};

// Both fakes as the services of a run.
class FakeServices final : public RunServices {
 public:
  // Both fakes start bound to the same run.
  explicit FakeServices(Run& run) : fake_protocols(run), fake_processor(run) {}
  MailProtocols& protocols() override { return fake_protocols; }
  MessageProcessor& processor() override { return fake_processor; }
  FakeProtocols fake_protocols;
  FakeProcessor fake_processor;
};

// The services of another run (a worker's) that use the test's fakes.
class BorrowedServices final : public RunServices {
 public:
  // The shared fakes follow the run of whichever BorrowedServices was built last.
  BorrowedServices(FakeServices& fakes, Run& run) : fakes_(fakes) {
    fakes_.fake_protocols.Bind(run);
    fakes_.fake_processor.Bind(run);
  }
  MailProtocols& protocols() override { return fakes_.fake_protocols; }
  MessageProcessor& processor() override { return fakes_.fake_processor; }

 private:
  FakeServices& fakes_;
};

// An engine over the fakes above, in its own sandbox.
class FakeEngineTest : public SandboxTest {
 protected:
  // The pass gets the protocols by reference and the processor by pointer, so `services` must
  // outlive `pass`.
  void SetUp() override {
    SandboxTest::SetUp();
    engine = std::make_unique<EngineCore>(clock, ui, dirs());
    engine->LoadAll();
    run = std::make_unique<quillet::Run>(*engine, token);
    services = std::make_unique<FakeServices>(*run);
    protocols = &services->fake_protocols;
    processor = &services->fake_processor;
    pass = std::make_unique<ForwardingPass>(*run, *protocols, processor);
  }

  // Workers whose runs use the test's fakes.
  ServicesFactory Fakes() {
    // A fresh BorrowedServices for each worker run, each rebinding the test's one pair of fakes.
    return [this](quillet::Run& worker_run) -> std::unique_ptr<RunServices> {
      return std::make_unique<BorrowedServices>(*services, worker_run);
    };
  }

  // A complete, enabled account k for POP3 user `user`.
  Account& Configure(int k, const char* user) {
    Account& a = engine->account(k);
    SetText(a.pop3_server, "pop.example.org");
    SetText(a.smtp_server, "smtp.example.org");
    SetText(a.mail_address, "me@example.org");
    SetText(a.forward_to, "phone@example.net");
    SetText(a.pop3_user, user);
    // Other fields, such as the check interval, keep the values LoadAll gave them.
    a.enabled = 1;
    return a;
  }

  FakeClock clock;
  RecordingUi ui;
  CancelToken token;
  std::unique_ptr<EngineCore> engine;
  std::unique_ptr<quillet::Run> run;
  std::unique_ptr<FakeServices> services;
  FakeProtocols* protocols = nullptr;
  FakeProcessor* processor = nullptr;
  std::unique_ptr<ForwardingPass> pass;
};

}  // namespace quillet::testing
