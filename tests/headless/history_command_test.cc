/*
 * Tests the `--history` command of the headless app against a prepared sandbox. SetUp saves
 * settings with two accounts and writes a history log holding one error record, three forwarded
 * mails with MIME-encoded headers and one malformed line, then pins TZ. Run prepends `--history`,
 * sends the app's stdout and stderr to files in the sandbox, and returns one of them. The tests
 * cover plain output, sanitising of control characters, filters, rejected arguments and JSON
 * output.
 */
#include "history_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "analysis/charset.h"
#include "headless_app.h"
#include "store/history_file.h"
#include "store/settings_text.h"
#include "support/sandbox.h"

namespace quillet {
namespace {

class HistoryCommandTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    auto settings = std::make_unique<Settings>();
    ApplyDefaults(*settings, ScreenSize{});
    std::string error;
    ASSERT_TRUE(ImportSettingsText(
        "[account.0]\naccount_name = \"carol\"\n[account.1]\naccount_name = \"dave\"\n", *settings,
        error))
        << error;
    SettingsPaths paths{dirs().current, dirs().config, true};
    ASSERT_TRUE(SaveSettings(*settings, paths, ScreenSize{}, nullptr));
    // Headers as they came, stored as the history keeps them.
    auto mail = [](const char* date, const char* subject, const char* from, const char* account) {
      // Each mail record has code 0, which prints as `[forwarded]`; the second field "2048(3)"
      // appears as the trailing size column and as "size" in JSON.
      return FormatHistoryLine({0, "2048(3)", date, HeaderTextForHistory(subject),
                                HeaderTextForHistory(from), "phone@example.net", "<a1@x>",
                                account});
    };
    // The "not a record" line must be skipped: every test sees only the four real entries.
    std::string log =
        FormatHistoryLine({4, "Info", "11/30/26 23:59", "Can't connect to the POP server",
                           "(Quillet System)", " ", " ", "dave"}) +
        mail("12/01/26 09:30", "=?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=", "taro@example.jp",
             "carol") +
        mail("12/02/26 10:00", "=?UTF-8?B?w5xuw69jw7Zkw6kg4pyTIO2VnOq1reyWtA==?=",
             "=?UTF-8?Q?J=C3=BCrgen?= <j@example.de>", "carol") +
        "not a record\n" +
        mail("12/03/26 18:45", "=?ISO-8859-1?Q?Caf=E9_cr=E8me?=", "chef@example.fr", "dave");
    WriteFile(dirs().current + "/quillet_.log", log);
    // The times are shown in the zone of the machine.
    const char* tz = std::getenv("TZ");
    // The caller's TZ is kept so TearDown can restore it, or unset it if it was absent.
    saved_tz_ = tz != nullptr ? std::make_unique<std::string>(tz) : nullptr;
    // JST-9 is UTC+9, so a stored "11/30/26 23:59" is printed as 2026-11-30T23:59+09:00; tzset
    // makes the time functions pick up the new zone.
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    SandboxTest::TearDown();
  }
  // What the program prints for these arguments, and its exit status.
  std::string Run(std::vector<std::string> args, int expected_status = 0) {
    std::string out = root() + "/out.txt", err = root() + "/err.txt";
    RunContext context;
    context.dirs = dirs();
    context.out = std::fopen(out.c_str(), "w");
    context.err = std::fopen(err.c_str(), "w");
    args.insert(args.begin(), "--history");
    EXPECT_EQ(RunHeadlessApp(args, context), expected_status);
    std::fclose(context.out);
    std::fclose(context.err);
    // On a nonzero expected status the stderr text is returned, so callers can look for the usage
    // message.
    return ReadText(expected_status == 0 ? out : err);
  }
  std::unique_ptr<std::string> saved_tz_;
};

TEST_F(HistoryCommandTest, EveryEntryInUtf8WithItsTime) {
  EXPECT_EQ(Run({}),
            "2026-11-30T23:59+09:00 [error] dave Can't connect to the POP server\n"
            "2026-12-01T09:30+09:00 [forwarded] carol 日本語の件名 | From: taro@example.jp | "
            "To: phone@example.net | 2048(3)\n"
            "2026-12-02T10:00+09:00 [forwarded] carol Ünïcödé ✓ 한국어 | From: Jürgen "
            "<j@example.de> | To: phone@example.net | 2048(3)\n"
            "2026-12-03T18:45+09:00 [forwarded] dave Café crème | From: chef@example.fr | To: "
            "phone@example.net | 2048(3)\n");
}

// A subject may carry anything; what is printed cannot steer the terminal.
TEST_F(HistoryCommandTest, ControlCharactersOfMailNeverReachTheTerminal) {
  std::string log = ReadText(dirs().current + "/quillet_.log");
  // The subject decodes to ESC ]0;owned BEL, then U+009B, then "2J ok". The expected output shows
  // ESC, BEL and U+009B each replaced by U+FFFD, while the printable text stays.
  WriteFile(
      dirs().current + "/quillet_.log",
      log + FormatHistoryLine({0, "2048(3)", "12/04/26 08:00",
                               HeaderTextForHistory("=?UTF-8?Q?=1B]0=3Bowned=07_=C2=9B2J_ok?="),
                               "x@example.org", "phone@example.net", "<a2@x>", "carol"}));
  // A bound of 2026-12-04 leaves only the appended entry.
  std::string out = Run({"--since", "2026-12-04"});
  EXPECT_EQ(out,
            "2026-12-04T08:00+09:00 [forwarded] carol \xEF\xBF\xBD]0;owned\xEF\xBF\xBD "
            "\xEF\xBF\xBD"
            "2J ok | From: x@example.org | To: phone@example.net | 2048(3)\n");
}

TEST_F(HistoryCommandTest, FiltersCombine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> subjects;
  } cases[] = {
      {{"--account", "1"}, {"Can't connect", "Café crème"}},
      {{"--account", "carol"}, {"日本語の件名", "Ünïcödé"}},
      {{"--since", "2026-12-02"}, {"Ünïcödé", "Café crème"}},
      {{"--since", "2026-12-01T09:31"}, {"Ünïcödé", "Café crème"}},
      {{"--since", "2026-12-01 09:30"}, {"日本語の件名", "Ünïcödé", "Café crème"}},
      {{"--errors"}, {"Can't connect"}},
      {{"--errors", "--account", "0"}, {}},
      {{"--account", "1", "--since", "2026-12-01"}, {"Café crème"}},
  };
  // Each case checks the number of printed lines and that each expected subject appears somewhere.
  // "--account 1" selects dave by index and "carol" selects by name. 09:31 excludes the 09:30 mail
  // while "09:30" includes it, so the bound is inclusive. "--errors --account 0" is empty because
  // the only error belongs to dave.
  for (const Case& c : cases) {
    std::string out = Run(c.args);
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, c.subjects.size()) << args << "\n" << out;
    for (const std::string& s : c.subjects) EXPECT_NE(out.find(s), std::string::npos) << args;
  }
  // A date in the log's own MM/DD/YY form is rejected with status 2; an ISO date is required.
  EXPECT_NE(Run({"--since", "12/01/26"}, 2).find("--since takes a date"), std::string::npos);
  // An unknown option also exits with 2, and the message names the option.
  EXPECT_NE(Run({"--colour"}, 2).find("--colour"), std::string::npos);
}

TEST_F(HistoryCommandTest, JsonOneObjectPerLine) {
  std::string out = Run({"--json", "--since", "2026-12-02"});
  EXPECT_EQ(out,
            "{\"time\":\"2026-12-02T10:00+09:00\",\"status\":\"forwarded\",\"code\":0,"
            "\"account\":\"carol\",\"subject\":\"Ünïcödé ✓ 한국어\",\"from\":\"Jürgen "
            "<j@example.de>\",\"to\":\"phone@example.net\",\"size\":\"2048(3)\",\"message_id\":"
            "\"<a1@x>\"}\n"
            "{\"time\":\"2026-12-03T18:45+09:00\",\"status\":\"forwarded\",\"code\":0,"
            "\"account\":\"dave\",\"subject\":\"Café crème\",\"from\":\"chef@example.fr\",\"to\":"
            "\"phone@example.net\",\"size\":\"2048(3)\",\"message_id\":\"<a1@x>\"}\n");
  // An error record has no mail headers, so its object carries "code" 4 and "text" instead of
  // subject, from, to, size and message_id.
  EXPECT_EQ(Run({"--json", "--errors"}),
            "{\"time\":\"2026-11-30T23:59+09:00\",\"status\":\"error\",\"code\":4,\"account\":"
            "\"dave\",\"text\":\"Can't connect to the POP server\"}\n");
}

}  // namespace
}  // namespace quillet
