/*
 * Exercises the Supervisor, which watches the communication worker on a fake clock and replaces it
 * when a pass stays busy past the watchdog limit. The fixture builds the worker first and the
 * supervisor over it, and tears them down in the reverse order. Tests drive time by advancing the
 * clock and calling OnPassTimer by hand, then read the outcome from the worker's id, which goes
 * from 1 to 2 on a restart, and from the engine's working, busy and last_activity_tick fields.
 * Other tests cover the status summary, automatic start-up, the quit confirmation and history
 * trimming done by a tick.
 */
#include "engine/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/message_processing.h"
#include "fake_protocols.h"
#include "support/protocol_fixture.h"
#include "support/test_helpers.h"

namespace quillet {
namespace {

using testing::WaitUntil;

using Server = testing::ScriptedServer;
// Milliseconds in a minute: the clock counts milliseconds, which is why a 10-minute limit shows as
// 600000 in the session log.
constexpr uint32_t kMinute = 60000;

class SupervisorTest : public testing::ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    // The worker is built first because the supervisor is handed a reference to it.
    worker = std::make_unique<CommThread>(*engine, MailServices::Make);
    supervisor = std::make_unique<Supervisor>(*engine, *worker, MailServices::Make);
    supervisor->SetRestartWait(std::chrono::seconds(5));
    // Debug logging is on, and the stall test reads the watchdog's lines from the session log.
    engine->settings.global.debug_logging = 1;
    // A limit of 10 minutes, or 600000 ticks; the tests step the clock to either side of it.
    engine->settings.global.watchdog_minutes = 10;
  }
  void TearDown() override {
    // The supervisor goes first because it refers to the worker; the fixture's own teardown comes
    // last.
    supervisor.reset();
    worker.reset();
    ProtocolTest::TearDown();
  }
  std::unique_ptr<CommThread> worker;
  std::unique_ptr<Supervisor> supervisor;
};

TEST_F(SupervisorTest, StalledServerIsGivenUpOnlyAfterTheLimit) {
  // The session hangs right after USER, so the pass stays busy until something gives it up.
  server.AddSession(
      {Server::S("+OK ready\r\n"), Server::C("USER alice\r\n"), Server::Stall(60000)});
  // The socket waits a day and the stall takes real time: only the watchdog ends it.
  engine->settings.global.timeout_seconds = 86400;
  server.AdvanceClockWith(nullptr);
  ASSERT_TRUE(supervisor->StartForwarding());
  // Waits until USER has arrived, so the pass is surely under way before the clock is moved.
  ASSERT_TRUE(WaitUntil([&] { return server.Received(0).find("USER") != std::string::npos; }));
  EXPECT_FALSE(supervisor->StartForwarding());  // a command during a pass is dropped

  // 9 minutes is under the 10-minute limit: the tick leaves the first worker and its pass alone.
  clock.Advance(9 * kMinute);
  supervisor->OnPassTimer();
  EXPECT_EQ(worker->worker_id(), 1);
  EXPECT_EQ(engine->working, 1);
  // 2 more minutes make 11, past the limit: the tick replaces the worker, so the id becomes 2 and
  // working and busy are cleared.
  clock.Advance(2 * kMinute);
  supervisor->OnPassTimer();
  EXPECT_EQ(worker->worker_id(), 2);
  EXPECT_EQ(engine->working, 0);
  EXPECT_EQ(engine->busy, 0);
  EXPECT_EQ(
      ui.RowTexts().back(),
      "Because the communication thread is busy for over specified time, it has been rebooted.");
  std::string log = SessionLog();
  size_t line = log.find("####: A timer event comes while the com thread is busy. : tick = 5");
  ASSERT_NE(line, std::string::npos) << log;
  // The limit follows the slash on the matched line: 10 minutes times 60000 gives 600000.
  EXPECT_EQ(log.substr(log.find('/', line), 9), "/600000\r\n");
  EXPECT_NE(SessionLog().find("####: Waiting termination... : done : retcode=0 :WAIT_OBJECT_0\r\n"),
            std::string::npos);
  // The cancelled run recorded nothing after it was given up.
  for (const std::string& row : ui.RowTexts())
    EXPECT_EQ(row.find("Receiving"), std::string::npos) << row;
  // The given-up pass left no UIDL store behind.
  EXPECT_FALSE(Exists(engine->paths.UidlStorePath()));

  // The fresh worker takes the next command.
  server.AddSession(Then(Login(0), {Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + testing::Host() + "\r\n"),
                     Server::S("250 hi\r\n"), Server::C("RSET\r\n"), Server::S("250 ok\r\n"),
                     Server::C("QUIT\r\n"), Server::S("221 bye\r\n")});
  ASSERT_TRUE(supervisor->StartForwarding());
  worker->WaitIdle();
  EXPECT_EQ(engine->started, 1);
  EXPECT_TRUE(Exists(engine->paths.UidlStorePath()));
}

TEST_F(SupervisorTest, ADownloadThatKeepsReceivingIsNeverRestarted) {
  // With no_uidl set, the script goes straight from the login to RETR 1.
  account().no_uidl = 1;
  // The clock jumps past the watchdog's limit between the pieces: only the
  // watchdog is tested here, not the socket's own time-outs.
  engine->settings.global.timeout_seconds = 86400;
  std::string message = "+OK\r\n";
  // Twenty lines of over 1200 bytes each; cuts records where each line ends, so the server can
  // hand the reply over in pieces at those points.
  std::vector<size_t> cuts;
  for (int i = 0; i < 20; ++i) {
    // Each piece brings more than a time-out window asks for.
    message +=
        "line " + std::to_string(i) + " of a slow message " + std::string(1200, 'x') + "\r\n";
    cuts.push_back(message.size());
  }
  // The lone dot ends the multi-line reply.
  message += ".\r\n";
  server.AddSession(Then(Login(1), {Server::C("RETR 1\r\n"), Server::S(message, cuts, 60),
                                    Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  // The relay check; the forward itself is not needed here.
  server.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + testing::Host() + "\r\n"),
                     Server::S("250 hi\r\n"), Server::C("RSET\r\n"), Server::S("250 ok\r\n")});
  ASSERT_TRUE(supervisor->StartForwarding());
  ASSERT_TRUE(WaitUntil([&] { return server.Received(0).find("RETR 1") != std::string::npos; }));
  int ticks = 0;
  // Runs while the pass is busy, capped at 200 ticks so a stuck worker cannot hang the test.
  while (engine->working == 1 && ticks < 200) {
    // Each 11-minute jump is past the 10-minute limit on its own.
    clock.Advance(11 * kMinute);
    uint32_t advanced = clock.TickCount();
    // Once the worker shows progress after the jump, the tick finds it active.
    if (!WaitUntil([&] { return engine->last_activity_tick >= advanced || engine->working == 0; }))
      break;
    supervisor->OnPassTimer();
    ++ticks;
  }
  // Each tick came more than the watchdog's limit after the one before.
  EXPECT_GE(ticks, 1);
  // Still the first worker: every tick found activity newer than the jump before it.
  EXPECT_EQ(worker->worker_id(), 1);
  worker->WaitIdle();
}

TEST_F(SupervisorTest, NoRestartWhileADialogIsOpenOrAfterTheTickWrapped) {
  engine->working = 1;
  // An open configuration dialog holds the watchdog off, even 600 minutes after the last activity.
  engine->config_open = 1;
  engine->last_activity_tick = clock.TickCount();
  clock.Advance(600 * kMinute);
  supervisor->OnPassTimer();
  EXPECT_EQ(worker->worker_id(), 1);
  engine->config_open = 0;
  engine->last_activity_tick = clock.TickCount() + 1000;  // the counter wrapped meanwhile
  supervisor->OnPassTimer();
  EXPECT_EQ(worker->worker_id(), 1);
  // A last activity ahead of the clock is taken as a wrapped counter: the tick restarts the count
  // from now instead of restarting the worker.
  EXPECT_EQ(engine->last_activity_tick, clock.TickCount());
  // With the watchdog disabled, another 600 minutes still bring no restart.
  engine->settings.global.watchdog_enabled = 0;
  clock.Advance(600 * kMinute);
  supervisor->OnPassTimer();
  EXPECT_EQ(worker->worker_id(), 1);
  // working was set by hand with no pass running, so it is cleared before teardown.
  engine->working = 0;
}

TEST_F(SupervisorTest, SummaryTimersAndQuit) {
  EXPECT_EQ(supervisor->SummaryText(), "Disconnected");
  EXPECT_EQ(supervisor->SummaryKind(), kStatusDisconnected);
  engine->started = 1;
  engine->forwarded_count = 3;
  engine->connection_count = 7;
  // Once started, the summary shows the forwarded count, 3, and the connection count, 7.
  EXPECT_EQ(supervisor->SummaryText(), "Ready.. : 3 mails forwarded (Connection: 7 times)");
  EXPECT_EQ(supervisor->SummaryKind(), kStatusReady);

  // No automatic start unless connect_at_startup is set; with it set, WindowCreated returns true
  // and adds a row saying so.
  EXPECT_FALSE(supervisor->WindowCreated());
  engine->settings.global.connect_at_startup = 1;
  EXPECT_TRUE(supervisor->WindowCreated());
  EXPECT_EQ(ui.RowTexts().back(), "Starting up automatically.");

  engine->working = 1;
  // Quit is refused during a pass and only beeps.
  EXPECT_FALSE(supervisor->Quit());
  EXPECT_EQ(ui.beeps.size(), 1u);
  engine->working = 0;
  engine->settings.global.confirm_quit = 1;
  ui.answer = MessageAnswer::kNo;
  // With confirm_quit set, the question is asked: No cancels the quit, Yes lets it go ahead.
  EXPECT_FALSE(supervisor->Quit());
  EXPECT_EQ(ui.messages.back().text, "Do you wish to quit QuilletPost?");
  ui.answer = MessageAnswer::kYes;
  EXPECT_TRUE(supervisor->Quit());
}

TEST_F(SupervisorTest, HistoryIsTrimmedBeforeALaunch) {
  engine->settings.global.history_auto_halve = 1;
  // Auto-halving with a threshold of 2; the four history lines written below exceed it.
  engine->settings.global.history_halve_threshold = 2;
  std::string text;
  for (int i = 0; i < 4; ++i) text += "V1;3;Info;d;old" + std::to_string(i) + ";x; ; ; ;\n";
  EnsureDirectory(engine->paths.DataDirectory());
  WriteFile(engine->paths.HistoryPath(), text);
  engine->started = 0;  // the tick then does nothing else
  supervisor->OnPassTimer();
  worker->WaitIdle();
  std::vector<uint8_t> after = ReadFile(engine->paths.HistoryPath());
  // Four lines went in and three came out, so the tick trimmed the file before the worker went
  // idle.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 3);
}

}  // namespace
}  // namespace quillet
