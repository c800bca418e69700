/*
 * Drives RunHeadlessApp in-process through its command-line options inside a sandbox and checks
 * exit statuses, printed text and the files left in the config directory. Run captures standard
 * output and error in memory streams and fills the RunContext with the sandbox's directories and
 * lock directory, so every test reads out_text and err_text right after the run it checks.
 * Settings enter through Import, which writes a text file and runs --import-settings; later runs
 * read the binary settings file it saved. Network tests script each server and client line with
 * ScriptedServer and read back any mismatches from Failures().
 */
#include "headless_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "platform/version.h"
#include "store/settings_text.h"
#include "store/uidl_store.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/test_helpers.h"

namespace quillet {
namespace {

// gethostname is given one byte less than the buffer, so the zeroed last byte still ends the
// string if the name is cut; the scripted EHLO lines expect exactly this name.
std::string Host() {
  char host[512] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// Runs the program in the sandbox and captures what it prints.
class HeadlessAppTest : public testing::SandboxTest {
 protected:
  // Overwrites dirs, out, err and lock_dir of the given context but keeps what the caller set,
  // such as clock and open_url; out_text and err_text are replaced on every call.
  int Run(std::vector<std::string> args, RunContext context = {}) {
    char* out_buf = nullptr;
    char* err_buf = nullptr;
    size_t out_len = 0, err_len = 0;
    std::FILE* out = open_memstream(&out_buf, &out_len);
    std::FILE* err = open_memstream(&err_buf, &err_len);
    context.dirs = dirs();
    context.out = out;
    context.err = err;
    context.lock_dir = root();
    int rc = RunHeadlessApp(args, context);
    // The memstream buffer and length are only final after fclose, so both streams are closed
    // before they are copied and freed.
    std::fclose(out);
    std::fclose(err);
    out_text.assign(out_buf, out_len);
    err_text.assign(err_buf, err_len);
    std::free(out_buf);
    std::free(err_buf);
    return rc;
  }
  std::string Settings() { return dirs().config + "/quillet3.prf"; }
  // The import must exit 0; otherwise its standard error is shown.
  void Import(const std::string& text) {
    WriteFile(root() + "/in.txt", text);
    ASSERT_EQ(Run({"--import-settings", root() + "/in.txt"}), 0) << err_text;
  }

  std::string out_text, err_text;
  // The 13 readable bytes padded with zeros to 16; the same bytes open the hand-built settings
  // image below.
  static constexpr char kSettingsMagicField[16] = "QUILLETS_V300";
};

// Mail the relay refused for good waits in the journal until it is let go.
TEST_F(HeadlessAppTest, RetryRefusedLetsRefusedMailGoAgain) {
  Import("[account.0]\nenabled = 1\npop3_server = \"127.0.0.1\"\n");
  WriteFile(dirs().config + "/qlt3uidl.jnl",
            JournalLine("0 refused-1") + JournalLine("R 0 refused-1 0123456789abcdef"));
  // One refused entry was written, so the count printed is 1.
  EXPECT_EQ(Run({"--retry-refused"}), 0) << err_text;
  EXPECT_NE(out_text.find("1 refused mail(s) will be forwarded again by the next pass."),
            std::string::npos)
      << out_text;
  // The store and journal no longer hold it: the next pass takes it for new.
  auto states = std::make_unique<MailboxStates>();
  // The store is loaded first and the journal replayed over it, so the checks see the state a pass
  // would start from.
  LoadUidlStore(dirs().config + "/qlt3uidl.mbx", kSettingsMagicField, *states);
  UidJournal journal;
  journal.SetPath(dirs().config + "/qlt3uidl.jnl");
  journal.Replay(*states);
  EXPECT_TRUE((*states)[0].refused.empty());
  for (const std::string& uid : (*states)[0].uids) EXPECT_NE(uid, "refused-1");
  // A second run finds nothing left and prints 0, showing the first run cleared the refusal rather
  // than only reporting it.
  EXPECT_EQ(Run({"--retry-refused"}), 0);
  EXPECT_NE(out_text.find("0 refused mail(s)"), std::string::npos);
}

TEST_F(HeadlessAppTest, HelpVersionAndUnknownOptions) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_text.find("--headless --once"), std::string::npos);
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_NE(out_text.find("3.47"), std::string::npos);
  // Usage errors exit 2 and print the usage to standard error; a missing argument to
  // --import-settings is also 2.
  EXPECT_EQ(Run({"--frobnicate"}), 2);
  EXPECT_NE(err_text.find("unknown option --frobnicate"), std::string::npos);
  EXPECT_NE(err_text.find("Usage:"), std::string::npos);
  EXPECT_EQ(Run({"--import-settings"}), 2);
}

// --authorize against the test authorization server, started here on a port
// of its own: the device grant's code on standard output, the browser's
// address as one line, the sign-in kept in a 0600 file and never printed.
TEST_F(HeadlessAppTest, AuthorizeSignsInByDeviceCodeOrBrowser) {
  uint16_t port = testing::UnusedPort();
  std::string pidfile = root() + "/oauth.pid";
  std::string server = std::string(QUILLET_TEST_DATA_DIR) + "/../support/oauth-server";
  pid_t pid = fork();
  if (pid == 0) {
    // A failed exec ends the child with 127 so it never returns into the test's own code.
    execlp("python3", "python3", server.c_str(), std::to_string(port).c_str(), pidfile.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // The destructor stops and reaps the server however the test ends, including an early ASSERT
  // return.
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  // The server writes its pid file once it listens.
  ASSERT_TRUE(testing::WaitUntil([&] { return Exists(pidfile); }));
  std::string issuer = "http://127.0.0.1:" + std::to_string(port);

  // A missing account number and a misspelt option are usage errors (2); an account without OAuth
  // is a refusal at run time (1).
  EXPECT_EQ(Run({"--authorize"}), 2);
  EXPECT_EQ(Run({"--authorize", "0", "--bowser"}), 2);
  Import("[account.0]\nenabled = 1\npop3_user = \"alice\"\n");
  EXPECT_EQ(Run({"--authorize", "0"}), 1);
  EXPECT_NE(err_text.find("account 0 does not sign in by OAuth"), std::string::npos) << err_text;

  Import("[account.0]\noauth_issuer = \"" + issuer + "\"\noauth_client_id = \"quillet-test\"\n");
  testing::FakeClock clock;  // the polls wait on it, not on the wall clock
  RunContext context;
  context.clock = &clock;
  ASSERT_EQ(Run({"--authorize", "0"}, context), 0) << err_text;
  // rfind at position 0 checks that the output starts with this line.
  EXPECT_EQ(out_text.rfind(
                "To sign in, visit " + issuer + "/device-page and enter the code WDJB-MJHT\n", 0),
            0u)
      << out_text;
  std::string tokens = dirs().config + "/quillet3.tokens";
  EXPECT_EQ(Mode(tokens), 0600u);
  std::string kept = ReadText(tokens);
  // The refresh token is the text from "rt-" up to the next quote; it must appear nowhere in the
  // output.
  size_t rt = kept.find("rt-");
  ASSERT_NE(rt, std::string::npos);
  std::string refresh = kept.substr(rt, kept.find('"', rt) - rt);
  EXPECT_EQ(out_text.find(refresh), std::string::npos);

  std::thread browser;
  // Stands in for the browser: a thread fetches the address while Run waits, and returning true at
  // once lets Run go on; the thread is joined after Run returns.
  context.open_url = [&](const std::string& url) {
    browser = std::thread([url] {
      std::string command =
          "python3 -c 'import sys,urllib.request; urllib.request.urlopen(sys.argv[1]).read()' '" +
          url + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    });
    return true;
  };
  int rc = Run({"--authorize", "0", "--browser"}, context);
  if (browser.joinable()) browser.join();
  EXPECT_EQ(rc, 0) << err_text;
  EXPECT_EQ(out_text.rfind(issuer + "/authorize?response_type=code&", 0), 0u) << out_text;
  EXPECT_EQ(std::count(out_text.begin(), out_text.end(), '\n'), 2)
      << out_text;                    // the address, the result
  EXPECT_NE(ReadText(tokens), kept);  // the newer sign-in replaced the older
  std::string exported = root() + "/exported.txt";
  ASSERT_EQ(Run({"--export-settings", exported}), 0);
  // The export never carries the refresh token kept in the tokens file.
  EXPECT_EQ(ReadText(exported).find("rt-"), std::string::npos);
}

// The manual page and --help name the same options, and the page explains
// every connection field that --help lists.
TEST_F(HeadlessAppTest, TheManualPageMatchesHelp) {
  std::ifstream in(QUILLET_MAN_PAGE, std::ios::binary);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(page.empty()) << QUILLET_MAN_PAGE;
  // troff writes a hyphen of an option as "\-".
  for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  // Collects each "--" followed by lowercase letters or hyphens; a bare "--" yields nothing. From
  // "--headless --once" it gives {"--headless", "--once"}, and "--import-settings" stays whole
  // because hyphens continue a name.
  auto options = [](const std::string& text) {
    std::set<std::string> found;
    for (size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
      size_t end = at + 2;
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
        ++end;
      if (end > at + 2) found.insert(text.substr(at, end - at));
      at = end;
    }
    return found;
  };
  ASSERT_EQ(Run({"--help"}), 0);
  std::string help = out_text;
  // The examples use other programs' options too.
  EXPECT_EQ(options(help), options(page.substr(0, page.find(".SH EXAMPLES"))));
  EXPECT_NE(page.find(std::string("QuilletPost ") + kVersion), std::string::npos);  // this build
  size_t from = help.find("takes these"), to = help.find("Exit status");
  ASSERT_LT(from, to);
  int fields = 0;
  // Each underscore marks a field; its word runs from the last space or comma before it to the
  // next space, comma or newline, so "pop3_port," yields "pop3_port". Setting at to the word's end
  // counts a field with two underscores once.
  for (size_t at = from; (at = help.find("_", at)) < to; ++fields) {
    size_t start = help.find_last_of(" ,", at) + 1, end = help.find_first_of(" ,\n", at);
    std::string field = help.substr(start, end - start);
    EXPECT_NE(page.find(field), std::string::npos) << field;
    at = end;
  }
  EXPECT_EQ(fields, 17);
}

TEST_F(HeadlessAppTest, ImportWritesTheFileAndExportReadsItBack) {
  Import(
      "[account.0]\nenabled = 1\npop3_user = \"alice\"\naccount_name = \"Caf\\xE9\"\n"
      "divide_bytes = 50\n[global]\nwatchdog_minutes = 5\n");
  // The settings file always has this fixed size, whatever was imported.
  std::vector<uint8_t> file = ReadFile(Settings());
  ASSERT_EQ(file.size(), 334930u);
  // Every stored byte has its two nibbles swapped: stored 0x10 gives (0x100 | 0x01) cut to 8 bits,
  // 0x01.
  auto plain = [&](size_t off) {
    return static_cast<uint8_t>((file[off] << 4) | (file[off] >> 4));
  };
  // Account 0 starts at offset 1100; the offsets match the ones the hand-built file below uses for
  // enabled, pop3_user and account_name, whose fourth byte is 0xE9.
  EXPECT_EQ(plain(1100 + 1282), 1);
  EXPECT_EQ(plain(1100 + 1154), 'a');
  EXPECT_EQ(plain(1100 + 1283 + 3), 0xE9);
  // 50 was imported but 100 is stored, as the export below also shows.
  EXPECT_EQ(plain(1100 + 2597), 100);  // the load fix-ups ran before the write
  // watchdog_minutes is stored as 10 though 5 was imported.
  EXPECT_EQ(plain(92), 10);

  ASSERT_EQ(Run({"--export-settings"}), 0);
  std::string first = out_text;
  EXPECT_NE(first.find("account_name = \"Caf\\xE9\"\n"), std::string::npos);
  EXPECT_NE(first.find("divide_bytes = 100\n"), std::string::npos);
  ASSERT_EQ(Run({"--export-settings", root() + "/out.txt"}), 0);
  std::vector<uint8_t> second = ReadFile(root() + "/out.txt");
  EXPECT_EQ(std::string(second.begin(), second.end()), first);

  // Importing the export changes nothing.
  Import(first);
  // Re-importing the export yields a byte-identical file, so export and import lose nothing.
  EXPECT_EQ(ReadFile(Settings()), file);
}

TEST_F(HeadlessAppTest, ExportReadsAFileWrittenByHandFromTheOffsets) {
  // Fields are written in plain form and nibble-swapped all at once at the end, matching the
  // encoding the export reverses.
  std::vector<uint8_t> image(334930, 0);
  auto put = [&](size_t offset, const void* p, size_t n) {
    std::memcpy(image.data() + offset, p, n);
  };
  // memcpy stores the values in this machine's byte order.
  auto i16 = [&](size_t offset, int16_t v) { put(offset, &v, 2); };
  put(0, "QUILLETS_V300", 13);
  int16_t widths[6] = {50, 60, 70, 80, 90, 99};
  put(16, widths, sizeof widths);
  i16(28, 640);
  i16(30, 400);
  i16(44, 3);
  i16(88, 1);
  int32_t minutes = 45;
  put(92, &minutes, 4);
  // Each account block is 33383 bytes, so account 2 starts at 1100 + 66766 = 67866.
  size_t a2 = 1100 + 33383 * 2;
  put(a2 + 898, "pop.example.net", 15);
  put(a2 + 1154, "erin", 4);
  image[a2 + 1282] = 1;
  put(a2 + 1283, "Caf\xE9", 4);
  i16(a2 + 4139, 995);
  i16(a2 + 4143, 7);
  // The seventh 4-byte entry (index 6) of schedule_stop_hours; the six before it stay zero and
  // export as 0x000000.
  uint32_t stop = 0x800001;
  put(a2 + 32901 + 4 * 6, &stop, 4);
  for (uint8_t& b : image) b = static_cast<uint8_t>((b << 4) | (b >> 4));
  std::filesystem::create_directories(dirs().config);
  WriteFile(Settings(), image.data(), image.size());
  ASSERT_EQ(Run({"--export-settings"}), 0);
  for (const char* line :
       {"history_column_widths = 50 60 70 80 90 99\n", "window_width = 640\n",
        "receive_buffer_level = 3\n", "confirm_quit = 1\n", "watchdog_minutes = 45\n",
        "[account.2]\nsmtp_server = \"\"\n", "pop3_server = \"pop.example.net\"\n",
        "pop3_user = \"erin\"\n", "enabled = 1\n", "account_name = \"Caf\\xE9\"\n",
        "pop3_port = 995\n", "check_interval_minutes = 7\n",
        "schedule_stop_hours = 0x000000 0x000000 0x000000 0x000000 0x000000 0x000000 0x800001\n"})
    EXPECT_NE(out_text.find(line), std::string::npos) << line;
}

TEST_F(HeadlessAppTest, BadImportNamesTheLineAndWritesNothing) {
  WriteFile(root() + "/bad.txt", "[global]\nconfirm_quit = 1\n[account.0]\npop3_user = \"" +
                                     std::string(64, 'x') + "\"\n");
  EXPECT_EQ(Run({"--import-settings", root() + "/bad.txt"}), 2);
  EXPECT_NE(err_text.find("bad.txt: line 4: text of 64 bytes"), std::string::npos) << err_text;
  EXPECT_FALSE(Exists(Settings()));
  EXPECT_EQ(Run({"--import-settings", root() + "/missing.txt"}), 2);
}

TEST_F(HeadlessAppTest, OnceIsRefusedWithoutAUsableAccount) {
  // Without a usable account --once exits 2, yet the settings file is still saved.
  EXPECT_EQ(Run({"--headless", "--once"}), 2);
  EXPECT_NE(err_text.find("ALERT: There is no available account."), std::string::npos);
  EXPECT_TRUE(Exists(Settings()));  // the settings are saved on the way out

  Import("[account.1]\nenabled = 1\npop3_user = \"bob\"\n");
  // An enabled account with only a user name counts as wrong settings and also exits 2.
  EXPECT_EQ(Run({"--headless", "--once"}), 2);
  EXPECT_NE(err_text.find("ALERT: Wrong account settings. (bob)"), std::string::npos) << err_text;
}

// --check signs in and says what each server answered; its exit status says
// whether all is well.
TEST_F(HeadlessAppTest, CheckSaysWhatEachServerAnsweredAndExitsOnlyZeroWhenAllIsWell) {
  using Server = testing::ScriptedServer;
  // One server takes both protocols on one port; healthy queues the POP3 session before the SMTP
  // one, the order in which the check's output shows it connects.
  Server servers;
  // Nothing listens on this port, so account "work" meets a refused connection.
  std::string nowhere = std::to_string(testing::UnusedPort());
  std::string port = std::to_string(servers.port());
  Import(
      "[account.0]\nenabled = 1\naccount_name = \"home\"\npop3_server = \"127.0.0.1\"\n"
      "pop3_port = " +
      port +
      "\npop3_user = \"bob\"\npop3_password = \"pw\"\n"
      "smtp_server = \"127.0.0.1\"\nsmtp_port = " +
      port +
      "\nsmtp_port_manual = 1\n"
      "[account.1]\nenabled = 1\naccount_name = \"work\"\npop3_server = \"127.0.0.1\"\n"
      "pop3_port = " +
      nowhere + "\nsmtp_server = \"127.0.0.1\"\nsmtp_port = " + nowhere +
      "\nsmtp_port_manual = 1\n");
  auto healthy = [&] {
    servers.AddSession({Server::S("+OK ready\r\n"), Server::C("USER bob\r\n"), Server::S("+OK\r\n"),
                        Server::C("PASS pw\r\n"), Server::S("+OK\r\n"), Server::C("STAT\r\n"),
                        Server::S("+OK 0 0\r\n"), Server::C("QUIT\r\n"), Server::S("+OK\r\n")});
    servers.AddSession({Server::S("220 relay\r\n"), Server::C("EHLO " + Host() + "\r\n"),
                        Server::S("250 relay\r\n"), Server::C("QUIT\r\n"),
                        Server::S("221 bye\r\n")});
  };
  healthy();
  // One failing account makes the exit status 1; the healthy account's lines go to standard
  // output, the failing one's to standard error.
  EXPECT_EQ(Run({"--check"}), 1);
  EXPECT_EQ(out_text, "home: POP3 127.0.0.1:" + port +
                          " (in clear): OK: signed in; 0 message(s) in the "
                          "mailbox.\nhome: SMTP 127.0.0.1:" +
                          port +
                          " (in clear): OK: the relay takes mail "
                          "without signing in.\n");
  EXPECT_NE(err_text.find("work: POP3 127.0.0.1:" + nowhere +
                          " (in clear): the connection to "
                          "port " +
                          nowhere + " was refused"),
            std::string::npos)
      << err_text;
  EXPECT_NE(err_text.find("work: SMTP 127.0.0.1:" + nowhere), std::string::npos) << err_text;
  // Each scripted session is used once, so the healthy pair is queued again before checking
  // account 0 alone.
  healthy();
  EXPECT_EQ(Run({"--check", "0"}), 0) << err_text;
  EXPECT_TRUE(err_text.empty()) << err_text;
  EXPECT_TRUE(servers.WaitDone());
  EXPECT_TRUE(servers.Failures().empty());
  // An account number not configured and one that is not a number are both usage errors.
  EXPECT_EQ(Run({"--check", "3"}), 2);  // no such account configured
  EXPECT_EQ(Run({"--check", "x"}), 2);
}

TEST_F(HeadlessAppTest, OnceForwardsRecordsAndDeletes) {
  using Server = testing::ScriptedServer;
  Server pop3, smtp;
  // A sign-in ending in STAT, which reports `count` messages of 99 bytes in all.
  auto login = [](int count) {
    return Server::Script{Server::S("+OK ready\r\n"),
                          Server::C("USER bob\r\n"),
                          Server::S("+OK\r\n"),
                          Server::C("PASS pw\r\n"),
                          Server::S("+OK\r\n"),
                          Server::C("STAT\r\n"),
                          Server::S("+OK " + std::to_string(count) + " 99\r\n")};
  };
  // Takes the script by value and returns the copy with the steps appended.
  auto then = [](Server::Script a, std::vector<Server::Step> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::string message =
      "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: Lunch?\r\n"
      "Message-ID: <lunch-1@example.com>\r\n\r\nAt noon.\r\n.\r\n";
  // The first connection retrieves the message; the deletion comes only in a second connection
  // after forwarding.
  pop3.AddSession(then(login(1), {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 uid-1\r\n.\r\n"),
                                  Server::C("RETR 1\r\n"), Server::S("+OK\r\n" + message),
                                  Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  pop3.AddSession(then(login(1), {Server::C("UIDL\r\n"), Server::S("+OK\r\n1 uid-1\r\n.\r\n"),
                                  Server::C("DELE 1\r\n"), Server::S("+OK\r\n"),
                                  Server::C("QUIT\r\n"), Server::S("+OK\r\n")}));
  std::string helo = "EHLO " + Host() + "\r\n";
  // The start-up check's sessions are the pass's: one connection to each server.
  smtp.AddSession({Server::S("220 relay\r\n"), Server::C(helo), Server::S("250 hi\r\n"),
                   Server::C("RSET\r\n"), Server::S("250 ok\r\n"),
                   Server::C("MAIL FROM: <me@example.org>\r\n"), Server::S("250 ok\r\n"),
                   Server::C("RCPT TO: <you@example.net>\r\n"), Server::S("250 ok\r\n"),
                   Server::C("DATA\r\n"), Server::S("354 go\r\n"), Server::Data(),
                   Server::S("250 queued\r\n"), Server::C("QUIT\r\n"), Server::S("221 bye\r\n")});
  // The password comes from a helper, asked once for the whole run (two
  // sessions with the server).
  std::string asked = root() + "/asked";
  Import(
      "[global]\ndebug_logging = 1\n[account.0]\nenabled = 1\npop3_user = \"bob\"\n"
      "pop3_password_command = \"sh -c 'echo asked >> " +
      asked +
      "; echo pw'\"\npop3_server = \"127.0.0.1\"\nsmtp_server = \"127.0.0.1\"\n"
      "mail_address = \"me@example.org\"\nforward_to = \"you@example.net\"\n"
      "delete_after_forward = 1\nsmtp_port_manual = 1\nadd_resent_headers = 0\n"
      "pop3_port = " +
      std::to_string(pop3.port()) + "\nsmtp_port = " + std::to_string(smtp.port()) + "\n");
  EXPECT_EQ(Run({"--headless", "--once"}), 0) << out_text;
  // A single "asked" line shows the helper ran once for both POP3 sessions.
  EXPECT_EQ(ReadText(asked), "asked\n");
  EXPECT_TRUE(pop3.WaitDone());
  EXPECT_TRUE(smtp.WaitDone());
  for (const std::string& f : pop3.Failures()) ADD_FAILURE() << f;
  for (const std::string& f : smtp.Failures()) ADD_FAILURE() << f;
  // The relay receives the message with its headers reordered and type, encoding and X-Mailer
  // lines added before the body.
  EXPECT_EQ(
      smtp.DataOf(0),
      "To: bob@example.org\r\nFrom: Ann <ann@example.com>\r\nMessage-ID: <lunch-1@example.com>\r\n"
      "Subject: Lunch?\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "X-Mailer: Quillet V3.47.1 \r\n\r\nAt noon.\r\n\r\n.\r\n");
  EXPECT_NE(out_text.find("[info] (bob) POP3/SMTP connection completed successfully."),
            std::string::npos)
      << out_text;
  EXPECT_NE(
      out_text.find("[forwarded] (bob) Lunch? | From: Ann <ann@example.com> | To: bob@example.org"),
      std::string::npos);
  // The uid store also has a fixed size; its first uid is a zero-ended string at offset 4.
  std::vector<uint8_t> store = ReadFile(dirs().config + "/qlt3uidl.mbx");
  ASSERT_EQ(store.size(), 2949176u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(store.data()) + 4), "uid-1");
  std::vector<uint8_t> history = ReadFile(dirs().config + "/quillet_.log");
  EXPECT_NE(
      std::string(history.begin(), history.end())
          .find(";Lunch?;Ann <ann@example.com>;bob@example.org; <lunch-1@example.com>;(bob);\n"),
      std::string::npos);
  // The session trace lands in the working directory, not the config directory, and begins with a
  // CRLF and the start-up banner.
  std::vector<uint8_t> trace = ReadFile(dirs().current + "/quillet_session.log");
  EXPECT_EQ(
      std::string(trace.begin(), trace.end()).rfind("\r\n==== Quillet V3.47.1 starting up ", 0),
      0u);
}

TEST_F(HeadlessAppTest, DemoForwardsSampleMailAndCleansUp) {
  EXPECT_EQ(Run({"--demo"}), 0) << err_text;
  EXPECT_NE(out_text.find("The SMTP server received 7 messages"), std::string::npos) << out_text;
  EXPECT_NE(out_text.find("[filtered by Subject] Alice (computer) [SPAM] You have won"),
            std::string::npos);
  EXPECT_NE(out_text.find("--REMOVED FILE--\nreport.pdf"), std::string::npos);
  EXPECT_NE(out_text.find("Subject: 3)Re: Fw: Your or"), std::string::npos);
  size_t at = out_text.find("Servers stopped; ");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of "Servers stopped; "; the directory named between it and " removed." must
  // be gone after the demo.
  std::string dir = out_text.substr(at + 17, out_text.find(" removed.", at) - at - 17);
  EXPECT_FALSE(Exists(dir)) << dir;
  EXPECT_FALSE(
      Exists(dirs().current + "/quillet3.prf"));  // the demo never touches the user's files
}

}  // namespace
}  // namespace quillet
