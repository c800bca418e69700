#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "engine/engine_core.h"
#include "engine/forwarding_pass.h"
#include "engine/mail_session.h"
#include "engine/message_processing.h"
#include "engine/run.h"
#include "support/fake_clock.h"
#include "support/loopback_account.h"
#include "support/recording_ui.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace quillet::testing {

// The name the SMTP client greets with.
inline std::string Host() {
  char host[512] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// An engine whose account 0 talks to a scripted server on loopback, through
// the run of the test's own thread. The clock is fake, so the client's fixed
// pauses cost no time; socket waits are real.
class ProtocolTest : public SandboxTest {
 protected:
  using Server = ScriptedServer;

  void SetUp() override {
    SandboxTest::SetUp();
    server.AdvanceClockWith([this](uint32_t ms) { clock.Advance(ms); });
    engine = std::make_unique<EngineCore>(clock, ui, dirs());
    engine->LoadAll();
    run = std::make_unique<quillet::Run>(*engine, token);
    services = std::make_unique<MailServices>(*run);
    pass = std::make_unique<ForwardingPass>(*run, services->protocols(), &services->processor());
    Account& a = account();
    SetText(a.account_name, "acct");
    UseLoopbackServers(a, server.port(), server.port(), "alice", "s3cret");
    // Scripts speak POP3 one command at a time, without CAPA, unless a test
    // says otherwise.
    session().KnowPipelining(0, false);
    // Room enough for a busy machine; tests that wait for a time-out set a
    // short one with ShortTimeout().
    engine->settings.global.custom_timeout = 1;
    engine->settings.global.timeout_seconds = 30;
  }

  void TearDown() override {
    EXPECT_TRUE(server.WaitDone()) << "the client did not finish every scripted session";
    for (const std::string& f : server.Failures()) ADD_FAILURE() << f;
    SandboxTest::TearDown();
  }

  // Tests that expect a server to time out do not wait long for it.
  void ShortTimeout() { engine->settings.global.timeout_seconds = 2; }
  Account& account() { return engine->account(0); }
  MailboxState& mailbox() { return engine->mailbox(0); }
  MailSession& session() { return services->session(); }
  SocketChannel& channel() { return run->channel; }

  std::string SessionLog() {
    std::ifstream in(dirs().current + "/quillet_session.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The history texts recorded so far.
  std::vector<std::string> Entries() { return ui.RowTexts(); }

  // Greeting, USER/PASS and STAT answering `count` messages.
  static Server::Script Login(int count, std::string greeting = "+OK POP3 ready\r\n") {
    return {Server::S(std::move(greeting)),
            Server::C("USER alice\r\n"),
            Server::S("+OK\r\n"),
            Server::C("PASS s3cret\r\n"),
            Server::S("+OK\r\n"),
            Server::C("STAT\r\n"),
            Server::S("+OK " + std::to_string(count) + " 1000\r\n")};
  }
  static Server::Script Quit() { return {Server::C("QUIT\r\n"), Server::S("+OK bye\r\n")}; }
  // RETR of message n, answered with `answer` (status line, the stuffed
  // message and its end line).
  static Server::Script Retrieve(int n, const std::string& answer, std::vector<size_t> cuts = {}) {
    return {Server::C("RETR " + std::to_string(n) + "\r\n"), Server::S(answer, std::move(cuts))};
  }
  // A relay session that takes one message: greeting, EHLO (no extensions),
  // the transaction, `final` as the reply after the dot, and QUIT.
  static Server::Script Relay(std::string final = "250 queued\r\n") {
    return Then(Then(RelayGreeting(), Transaction(std::move(final))), RelayQuit());
  }
  // A relay session that takes `count` messages over one connection.
  static Server::Script RelayOf(int count) {
    Server::Script s = RelayGreeting();
    for (int i = 0; i < count; ++i) s = Then(s, Transaction());
    return Then(s, RelayQuit());
  }
  static Server::Script RelayGreeting() {
    return {Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
            Server::S("250 hi\r\n")};
  }
  // One message, step by step, and `final` after its dot.
  static Server::Script Transaction(std::string final = "250 queued\r\n") {
    return {Server::C("MAIL FROM: <me@example.org>\r\n"),
            Server::S("250 ok\r\n"),
            Server::C("RCPT TO: <phone@example.net>\r\n"),
            Server::S("250 ok\r\n"),
            Server::C("DATA\r\n"),
            Server::S("354 go\r\n"),
            Server::Data(),
            Server::S(std::move(final))};
  }
  static Server::Script RelayQuit() { return {Server::C("QUIT\r\n"), Server::S("221 bye\r\n")}; }
  static Server::Script Then(Server::Script a, const Server::Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  FakeClock clock;
  RecordingUi ui;
  Server server;
  CancelToken token;
  std::unique_ptr<EngineCore> engine;
  std::unique_ptr<quillet::Run> run;
  std::unique_ptr<MailServices> services;
  std::unique_ptr<ForwardingPass> pass;
};

}  // namespace quillet::testing
