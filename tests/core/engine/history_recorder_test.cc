/*
 * Checks HistoryRecorder, which appends one semicolon-separated "V1" line per mail or information
 * event to a history file and shows a matching row through the UI it is given. The fixtures wire
 * it to a fake clock and a RecordingUi, so dates are fixed and every row can be inspected. In the
 * first fixture GlobalSettings is passed by pointer, so tests flip its flags between calls and the
 * recorder sees the change at once. The tests read the file back to check field order and
 * escaping, the charset handling of subjects, lookups by Message-ID, halving of long histories,
 * clearing of the window list, and the file's mode.
 */
#include "engine/history_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "quillet/text.h"
#include "support/fake_clock.h"
#include "support/message_fixture.h"
#include "support/recording_ui.h"
#include "support/sandbox.h"

namespace quillet {
namespace {

class HistoryRecordsTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // Every test of this fixture reads and rewrites this one file, through File() and WriteFile.
    log.SetPath(dirs().current + "/quillet_.log");
    // The recorder keeps this pointer, so later changes to global's flags take effect without
    // another call.
    log.SetSettings(&global);
    // With no account name set, the account field is this user in parentheses, as "(alice)".
    SetText(account->pop3_user, "alice");
  }
  // Reads the whole file as raw bytes, so Shift_JIS text in it is compared byte for byte.
  std::string File() {
    std::vector<uint8_t> bytes = ReadFile(dirs().current + "/quillet_.log");
    return std::string(bytes.begin(), bytes.end());
  }
  // Each call reuses the one MessageRecord r. The code becomes the record's second field, and the
  // 12 passed here appears in the size field as "(12)" after the message's byte count.
  void Record(const std::string& message, uint32_t code, const Account& a) {
    testing::LoadMessage(r, message);
    r.resultCode = code;
    log.RecordMail(r, a, 12);
  }
  testing::FakeClock clock;
  testing::RecordingUi ui;
  HistoryRecorder log{ui, clock};
  GlobalSettings global{};
  MessageRecord r;
  std::unique_ptr<Account> account = testing::DefaultAccount();
};

TEST_F(HistoryRecordsTest, MailRecordsFieldByField) {
  // The date field is written as MM/DD/YY HH:MM, so this gives "12/05/26 15:07" on every line
  // below.
  clock.SetLocalTime(2026, 12, 5, 15, 7);
  std::string first = "Subject: a;b\tc\r\nFrom: x@y\r\nMessage-ID: <id1@y>\r\n\r\nbody\r\n";
  // With no Subject header the field reads "(No Subject)", and with no From or To it reads
  // "(none)". The third message's empty "Subject:" stays an empty field.
  std::string second = "X-Other: 1\r\n\r\nbody\r\n";
  std::string third = "Subject:\r\nTo: =?ISO-2022-JP?B?GyRCJCIbKEI=?= <z@w>\r\n\r\nb";
  Record(first, 7, *account);
  Record(second, 12, *account);
  // A named account shows its name bare, in place of the parenthesized user.
  SetText(account->account_name, "Work");
  Record(third, 0, *account);
  auto size = [](const std::string& m) { return std::to_string(m.size()) + "(12)"; };
  // Semicolons in a field become commas and tabs become spaces, so "a;b\tc" is stored as "a,b c".
  // The Message-ID field is a space followed by the ID, or a lone space when there is none.
  EXPECT_EQ(File(), "V1;7;" + size(first) + ";12/05/26 15:07;a,b c;x@y;(none); <id1@y>;(alice);\n" +
                        "V1;12;" + size(second) +
                        ";12/05/26 15:07;(No Subject);(none);(none); ;(alice);\n" + "V1;0;" +
                        size(third) + ";12/05/26 15:07;;(none);\x82\xA0 <z@w>; ;Work;\n");
  // Each record also adds one row, which carries the same escaped subject and the result code as
  // its icon.
  ASSERT_EQ(ui.rows.size(), 3u);
  EXPECT_EQ(ui.rows[0].icon, 7);
  EXPECT_EQ(ui.rows[0].subject, "a,b c");
  EXPECT_EQ(ui.rows[1].sort_key, 1);
  EXPECT_EQ(ui.rows[2].account, "Work");
}

// The file stays Shift_JIS: words of other charsets are decoded where it can
// hold their characters and kept as written where it cannot, so the list
// shows every subject decoded.
TEST_F(HistoryRecordsTest, SubjectsOfEveryCharsetAreKeptAndShownDecoded) {
  struct Case {
    const char* what;
    std::string subject;  // as the message has it
    std::string file;     // as the history file keeps it
    std::string shown;    // as a person sees it (UTF-8)
  } cases[] = {
      {"Japanese in ISO-2022-JP, as always", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\x82\xA0",
       "\xE3\x81\x82"},
      {"Japanese in UTF-8", "Re: =?UTF-8?B?44GC44GE?= =?utf-8?q?=E3=81=86?=",
       "Re: \x82\xA0\x82\xA2\x82\xA4", "Re: \xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"},
      {"accents the file cannot hold", "=?iso-8859-1?Q?Caf=E9_cr=E8me?= ok",
       "=?iso-8859-1?Q?Caf=E9_cr=E8me?= ok", "Caf\xC3\xA9 cr\xC3\xA8me ok"},
      {"an emoji in UTF-8", "=?UTF-8?B?8J+YgA==?= smile", "=?UTF-8?B?8J+YgA==?= smile",
       "\xF0\x9F\x98\x80 smile"},
      {"raw UTF-8 bytes",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "=?UTF-8?B?R3LDvMOfZQ==?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"Chinese in Big5 that Shift_JIS can hold", "=?big5?B?pKSk5Q==?= =?Big5?Q?=A4=E5?= x",
       "\x92\x86\x95\xB6\x95\xB6 x", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87 x"},
      {"a charset nobody knows",
       "=?x-klingon?Q?qapla=27?=", "=?x-klingon?Q?qapla=27?=", "=?x-klingon?Q?qapla=27?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.rows.clear();
    // Rows are cleared first so that rows[0] belongs to this case, while the file keeps growing;
    // that is why the file check searches the whole file.
    Record("Subject: " + c.subject + "\r\nFrom: x@y\r\n\r\nbody\r\n", 0, *account);
    ASSERT_EQ(ui.rows.size(), 1u);
    EXPECT_EQ(ui.rows[0].subject, c.file);
    // The semicolons around the expected text make it match a whole field, not part of another.
    EXPECT_NE(File().find(";" + c.file + ";"), std::string::npos);
    // DisplayText turns the stored form into UTF-8, decoding the encoded words the file kept as
    // written; a word in an unknown charset comes back unchanged.
    EXPECT_EQ(DisplayText(ui.rows[0].subject), c.shown);
  }
}

TEST_F(HistoryRecordsTest, DuplicateTestPerAccountOrAcrossAll) {
  // A second account with another POP3 user, so its account field differs from alice's.
  auto other = testing::DefaultAccount();
  SetText(other->pop3_user, "bob");
  std::string message = "Subject: s\r\nMessage-ID: <dup@x>\r\n\r\nb\r\n";
  Record(message, 0, *account);
  testing::LoadMessage(r, message);
  EXPECT_FALSE(log.SeenBefore(r, *account));  // the test is off
  // With the check on, a match needs both the Message-ID and the account field of a record.
  global.skip_if_in_history = 1;
  EXPECT_TRUE(log.SeenBefore(r, *account));
  EXPECT_FALSE(log.SeenBefore(r, *other));  // recorded under another account
  // history_check_all leaves the account out of the match, so bob's lookup finds alice's record.
  global.history_check_all = 1;
  EXPECT_TRUE(log.SeenBefore(r, *other));
  // A message without a Message-ID is never found, since there is nothing to compare.
  testing::LoadMessage(r, "Subject: no id\r\n\r\nb\r\n");
  EXPECT_FALSE(log.SeenBefore(r, *account));
  // A mail the test held back leaves no trace when so configured.
  global.history_skip_filtered = 1;
  // Comparing the size before and after shows that the record with code 5 was not appended at all.
  size_t before = File().size();
  Record(message, 5, *account);
  EXPECT_EQ(File().size(), before);
}

TEST_F(HistoryRecordsTest, GarbageAndHugeHistoriesAreCheckedSafely) {
  global.skip_if_in_history = 1;
  // 3 << 20 is 3,145,728 semicolons on a single line. None of this, the control bytes, the short
  // lines or the 100,000-byte run after it, may produce a match.
  std::string garbage(3 << 20, ';');  // one line of 3 MB
  garbage += "\n\x01\x02;;;\n;\n" + std::string(100000, 'z');
  garbage += "\nV1;0;1(1);d;s;f;t; <late@x>;(alice);";  // a last line without LF
  WriteFile(dirs().current + "/quillet_.log", garbage);
  testing::LoadMessage(r, "Message-ID: <late@x>\r\n\r\nb");
  EXPECT_FALSE(log.SeenBefore(r, *account));  // the unfinished line is not examined
  std::string history;
  // 200,000 well-formed lines, and the one sought is the very last, so the whole file has to be
  // scanned.
  for (int i = 0; i < 200000; ++i)
    history += "V1;0;1(1);d;s;f;t; <m" + std::to_string(i) + "@x>;(alice);\n";
  WriteFile(dirs().current + "/quillet_.log", history);
  testing::LoadMessage(r, "Message-ID: <m199999@x>\r\n\r\nb");
  EXPECT_TRUE(log.SeenBefore(r, *account));
}

TEST_F(HistoryRecordsTest, HalvingKeepsTheNewerHalf) {
  // Halving happens only with history_auto_halve set and once the record count goes over
  // history_halve_threshold.
  global.history_auto_halve = 1;
  global.history_halve_threshold = 100;
  struct Case {
    int records;
    int kept;
  } cases[] = {{100, 100}, {101, 50}, {102, 51}};
  for (const Case& c : cases) {
    std::string text;
    for (int i = 1; i <= c.records; ++i)
      text += "V1;3;Info;d;r" + std::to_string(i) + ";x; ; ; ;\n";
    WriteFile(dirs().current + "/quillet_.log", text);
    log.HalveHistory();
    std::string after = File();
    if (c.kept == c.records) {
      EXPECT_EQ(after, text);
      continue;
    }
    // The kept records plus one added notice line, so 51 newlines for 101 records.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), c.kept + 1);
    // rfind at position 0 checks that the file starts with the oldest kept record; for 101
    // records, 101 - 50 + 1 gives r52.
    EXPECT_EQ(after.rfind("V1;3;Info;d;r" + std::to_string(c.records - c.kept + 1) + ";", 0), 0u);
    // The notice line states how many records remain.
    EXPECT_NE(after.find(";Half of the older history logs have been discarded automatically. / "
                         "Remaining logs : " +
                         std::to_string(c.kept) + ";"),
              std::string::npos);
  }
}

// Here each test builds its own recorder and never calls SetSettings; only a path is given.
class HistoryLogTest : public testing::SandboxTest {
 protected:
  testing::FakeClock clock;
  testing::RecordingUi ui;
};

TEST_F(HistoryLogTest, InformationRecordsHaveTheirFieldsInOrder) {
  clock.SetLocalTime(2026, 3, 4, 5, 6);
  HistoryRecorder log(ui, clock);
  log.SetPath(dirs().config + "/quillet_.log");  // the directory does not exist yet
  auto account = std::make_unique<Account>();
  SetText(account->pop3_user, "al;ice");
  // The user "al;ice" and the message are escaped alike: ';' becomes ',', and each tab, CR and LF
  // becomes a space, hence the two spaces before "the".
  log.RecordInfo("Can't connect;\tto\r\nthe server", kKindError, account.get());
  // An information record without an account gets a lone space as its account field. Its size
  // field is "Info" and its sender "(Quillet System)", and kKindError and kKindInformation appear
  // as 4 and 3 in the second field.
  log.RecordInfo("", kKindInformation, nullptr);
  std::vector<uint8_t> bytes = ReadFile(dirs().config + "/quillet_.log");
  EXPECT_EQ(
      std::string(bytes.begin(), bytes.end()),
      "V1;4;Info;03/04/26 05:06;Can't connect, to  the server;(Quillet System); ; ;(al,ice);\n"
      "V1;3;Info;03/04/26 05:06;;(Quillet System); ; ; ;\n");
  ASSERT_EQ(ui.rows.size(), 2u);
  EXPECT_EQ(ui.rows[0].icon, 4);
  EXPECT_EQ(ui.rows[0].size, "Info");
  EXPECT_EQ(ui.rows[0].subject, "Can't connect, to  the server");
  EXPECT_EQ(ui.rows[0].account, "(al,ice)");
  // An empty message is stored empty but shown as a single space.
  EXPECT_EQ(ui.rows[1].subject, " ");
  EXPECT_EQ(ui.rows[1].sort_key, 1);
  // Only the kKindError record counts as an error.
  EXPECT_EQ(log.error_count(), 1);
  struct stat st {};
  ASSERT_EQ(stat((dirs().config + "/quillet_.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // senders and subjects are nobody else's business
}

TEST_F(HistoryLogTest, TheWindowListIsClearedAtThreeThousandRows) {
  HistoryRecorder log(ui, clock);
  log.SetPath(dirs().current + "/quillet_.log");
  // Exactly 3000 rows do not clear the list.
  for (int i = 0; i < 3000; ++i) log.RecordInfo("row", kKindInformation, nullptr);
  EXPECT_EQ(ui.clears, 0);
  // The 3001st row clears the list, adds the notice row, then adds itself.
  log.RecordInfo("row 3001", kKindInformation, nullptr);
  EXPECT_EQ(ui.clears, 1);
  ASSERT_EQ(ui.rows.size(), 2u);
  EXPECT_EQ(ui.rows[0].subject,
            "The history window has been cleared because the number of logs got over 3000.");
  EXPECT_EQ(ui.rows[1].sort_key, 1);
  std::vector<uint8_t> bytes = ReadFile(dirs().current + "/quillet_.log");
  // 3001 records plus the notice line.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3002);  // the file keeps everything
}

TEST_F(HistoryLogTest, AnUnwritableFileStillShowsTheRow) {
  HistoryRecorder log(ui, clock);
  WriteFile(root() + "/file", "x");
  // The path runs through a regular file, so its directory cannot be made and the write fails.
  log.SetPath(root() + "/file/quillet_.log");
  log.RecordInfo("shown", kKindInformation, nullptr);
  // The row is still shown although nothing reached the file.
  EXPECT_EQ(ui.RowTexts(), (std::vector<std::string>{"shown"}));
}

}  // namespace
}  // namespace quillet
