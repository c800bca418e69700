// Every step of a POP3 and an SMTP session made to fail in turn: the
// connection dropped, the reply stalled past the time-out, or a negative
// reply. After the faulty pass, normal passes follow. Whatever failed, every
// message reaches the relay, and only once, except where the relay had the
// message and its answer was lost: then the sender cannot know, and the mail
// comes once more.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo_servers.h"
#include "engine/engine_core.h"
#include "engine/forwarding_pass.h"
#include "engine/message_processing.h"
#include "engine/run.h"
#include "support/fake_clock.h"
#include "support/loopback_account.h"
#include "support/recording_ui.h"
#include "support/sandbox.h"

namespace quillet {
namespace {

using Fault = LoopbackServer::Fault;

struct Cell {
  bool smtp;
  int connection;
  int exchange;
  Fault fault;
};

std::string Describe(const Cell& c) {
  static const char* kFaults[] = {"none", "drop", "stall", "error", "half"};
  return std::string(c.smtp ? "SMTP" : "POP3") + " connection " + std::to_string(c.connection) +
         ", exchange " + std::to_string(c.exchange) + ": " + kFaults[static_cast<int>(c.fault)];
}

class FaultMatrix : public testing::SandboxTest {
 protected:
  // One world: servers with two messages, a fresh engine, and `cell` planned.
  struct World {
    testing::FakeClock clock;
    testing::RecordingUi ui;
    DemoPop3Server pop3;
    DemoSmtpServer smtp;
    CancelToken token;
    std::unique_ptr<EngineCore> engine;
    std::unique_ptr<quillet::Run> run;
    std::unique_ptr<MailServices> services;
    std::unique_ptr<ForwardingPass> pass;
  };

  std::unique_ptr<World> MakeWorld(const Directories& d) {
    auto w = std::make_unique<World>();
    w->pop3.AddMailbox("alice", "pw");
    for (int i = 1; i <= 2; ++i)
      w->pop3.Deliver("alice", {"id" + std::to_string(i),
                                "Message-ID: <m" + std::to_string(i) + "@x>\r\nSubject: " +
                                    std::to_string(i) + "\r\n\r\nbody\r\n.line\r\n"});
    World* raw = w.get();
    auto stall = [raw] { raw->clock.Advance(10000); };
    w->pop3.SetStallHook(stall);
    w->smtp.SetStallHook(stall);
    w->engine = std::make_unique<EngineCore>(w->clock, w->ui, d);
    w->engine->LoadAll();
    Account& a = w->engine->account(0);
    testing::UseLoopbackServers(a, w->pop3.port(), w->smtp.port());
    a.delete_after_forward = 1;
    w->engine->settings.global.custom_timeout = 1;
    w->engine->settings.global.timeout_seconds = 30;
    w->run = std::make_unique<quillet::Run>(*w->engine, w->token);
    w->services = std::make_unique<MailServices>(*w->run);
    w->pass = std::make_unique<ForwardingPass>(*w->run, w->services->protocols(),
                                               &w->services->processor());
    return w;
  }

  static std::map<std::string, int> Deliveries(DemoSmtpServer& smtp) {
    std::map<std::string, int> count;
    for (const auto& m : smtp.Messages()) {
      size_t at = m.data.find("Message-ID: <");
      if (at != std::string::npos) ++count[m.data.substr(at + 13, 4)];
    }
    return count;
  }
};

TEST_F(FaultMatrix, EveryStepFailingInTurnLosesNothingAndDuplicatesOnlyALostAnswer) {
  // Step by step, and with commands sent ahead of their answers: with BDAT,
  // and with DATA (each message's envelope then travels with the dot before).
  for (int mode : {0, 1, 2}) {
    bool extensions = mode != 0, chunking = mode == 1;
    SCOPED_TRACE(mode == 0 ? "one command at a time" : chunking ? "BDAT" : "DATA pipelined");
    // A clean pass shows how many exchanges each connection has.
    std::vector<int> pop3_exchanges, smtp_exchanges;
    {
      Directories d = dirs();
      d.current = root() + "/clean" + std::to_string(mode);
      d.config = d.current + "/config";
      ASSERT_TRUE(EnsureDirectory(d.current));
      auto world = MakeWorld(d);
      world->smtp.OfferExtensions(extensions, chunking);
      world->pop3.OfferExtensions(extensions);
      world->pass->RunAccountPass(0);
      ASSERT_EQ(Deliveries(world->smtp), (std::map<std::string, int>{{"m1@x", 1}, {"m2@x", 1}}))
          << ::testing::PrintToString(world->ui.RowTexts());
      pop3_exchanges = world->pop3.Exchanges();
      smtp_exchanges = world->smtp.Exchanges();
    }
    ASSERT_EQ(pop3_exchanges.size(), 2u);  // retrieval, then deletion
    ASSERT_EQ(smtp_exchanges.size(), 1u);  // one connection for the pass
    // Greeting and EHLO, then per message MAIL, RCPT, DATA and the dot (or
    // MAIL, RCPT and BDAT), then QUIT.
    int per_message = chunking ? 3 : 4;
    ASSERT_EQ(smtp_exchanges[0], 2 + 2 * per_message + 1);

    std::vector<Cell> cells;
    for (bool smtp : {false, true}) {
      const std::vector<int>& exchanges = smtp ? smtp_exchanges : pop3_exchanges;
      for (int c = 0; c < static_cast<int>(exchanges.size()); ++c)
        for (int e = 0; e < exchanges[c]; ++e)
          for (Fault f : {Fault::kDrop, Fault::kStall, Fault::kError, Fault::kHalf})
            cells.push_back({smtp, c, e, f});
    }
    int trial = 0;
    for (const Cell& cell : cells) {
      SCOPED_TRACE(Describe(cell));
      Directories d = dirs();
      std::string base = root() + "/cell" + std::to_string(mode) + "-" + std::to_string(trial++);
      d.current = base + "/cwd";
      d.config = base + "/config";
      d.temporary = base + "/tmp/";
      ASSERT_TRUE(EnsureDirectory(d.current));
      ASSERT_TRUE(EnsureDirectory(d.temporary));
      auto world = MakeWorld(d);
      world->smtp.OfferExtensions(extensions, chunking);
      world->pop3.OfferExtensions(extensions);
      LoopbackServer& faulty = cell.smtp ? static_cast<LoopbackServer&>(world->smtp)
                                         : static_cast<LoopbackServer&>(world->pop3);
      faulty.SetFaults([cell](int connection, int exchange) {
        return connection == cell.connection && exchange == cell.exchange ? cell.fault
                                                                          : Fault::kNone;
      });
      world->pass->RunAccountPass(0);
      faulty.SetFaults(nullptr);
      // The engine writes its store after every command; a new start reads it.
      ASSERT_TRUE(world->engine->SaveUidl());
      for (int again = 0; again < 2; ++again) world->pass->RunAccountPass(0);

      std::map<std::string, int> got = Deliveries(world->smtp);
      // The relay's answer at the end of a message's data is the one a
      // lost answer may duplicate: the relay has it, the sender cannot know.
      bool lost =
          cell.smtp && cell.connection == 0 &&
          (cell.fault == Fault::kDrop || cell.fault == Fault::kStall || cell.fault == Fault::kHalf);
      for (int m = 0; m < 2; ++m) {
        std::string id = "m" + std::to_string(m + 1) + "@x";
        bool answer_lost = lost && cell.exchange == 2 + per_message * (m + 1) - 1;
        EXPECT_GE(got[id], 1) << id << " was lost";
        EXPECT_LE(got[id], answer_lost ? 2 : 1) << id << " came too often";
      }
    }
  }
}

}  // namespace
}  // namespace quillet
