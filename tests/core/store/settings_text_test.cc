/*
 * Tests the conversion between the binary settings record and its editable text form.
 * ExportSettingsText writes every non-reserved field as "name = value" under [global] and
 * [account.N] sections. ImportSettingsText parses such text back into a Settings, one field or
 * many, in any order. A rejected import leaves the settings unchanged and reports the offending
 * line. ExportConnectionText writes a side file holding only non-default connection fields, which
 * ImportScope::kConnectionOnly reads back. Most tests start from Defaults(), so the fields they do
 * not set have known values.
 */
#include "store/settings_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "store/settings_file.h"

namespace quillet {
namespace {

// Builds settings the way a fresh install would: defaults first, then fix-ups, both for an empty
// ScreenSize.
std::unique_ptr<Settings> Defaults() {
  auto s = std::make_unique<Settings>();
  ApplyDefaults(*s, ScreenSize{});
  ApplyFixUps(*s, ScreenSize{});
  return s;
}

TEST(SettingsText, ExportListsEveryFieldInFileOrderAsPlainAscii) {
  auto s = Defaults();
  SetText(s->accounts[0].account_name, "Caf\xE9 \"quote\" back\\slash\ttab");
  s->accounts[0].schedule_stop_hours[1] = 0x800001;
  std::string text = ExportSettingsText(*s);
  // Every exported byte must be a newline or printable ASCII, so the non-ASCII byte, quote,
  // backslash and tab set above can only appear as escapes.
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F));
  // rfind(x, 0) == 0 is a starts-with test: the export must open with the global section and its
  // first fields in file order.
  EXPECT_EQ(text.rfind("[global]\nmagic = \"QUILLETS_V300\"\n"
                       "history_column_widths = 100 100 120 250 120 120\n"
                       "window_width = 825\n",
                       0),
            0u);
  EXPECT_NE(text.find("\n[account.0]\nsmtp_server = \"\"\nsmtp_auth = 0\n"), std::string::npos);
  EXPECT_NE(text.find("account_name = \"Caf\\xE9 \\\"quote\\\" back\\\\slash\\x09tab\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("schedule_stop_hours = 0x000000 0x800001 0x000000"), std::string::npos);
  EXPECT_EQ(text.find("reserved"), std::string::npos);
  size_t fields = 0;
  for (const FieldInfo& f : GlobalFields()) fields += f.type != FieldType::kReserved;
  for (const FieldInfo& f : AccountFields()) fields += 10 * (f.type != FieldType::kReserved);
  fields += 10 * 17;  // each account's connection fields
  // One '=' per exported field, so the count equals the number of non-reserved fields. This holds
  // only while no exported value contains '=', which is true of the name set above.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '=')), fields);
}

TEST(SettingsText, ImportRoundTripsTheExport) {
  auto s = Defaults();
  // The text holds a quote, ';', '#', '=' and brackets, which must survive as data rather than be
  // read as syntax.
  SetText(s->accounts[4].filter_subject_words, "\"win big\" \x82\xA0\x82\xA2 ;#=[x]");
  s->accounts[4].size_limit_kb = -3;
  s->global.history_column_widths[5] = -1;
  s->accounts[4].pop3_port = static_cast<int16_t>(50995);  // ports read as unsigned
  std::string text = ExportSettingsText(*s);
  auto t = Defaults();
  std::string error;
  // Importing into a second default Settings and exporting again must reproduce the text byte for
  // byte.
  ASSERT_TRUE(ImportSettingsText(text, *t, error)) << error;
  EXPECT_EQ(ExportSettingsText(*t), text);
  EXPECT_NE(text.find("pop3_port = 50995\n"), std::string::npos);
  EXPECT_EQ(static_cast<uint16_t>(t->accounts[4].pop3_port), 50995);
  EXPECT_STREQ(t->accounts[4].filter_subject_words, "\"win big\" \x82\xA0\x82\xA2 ;#=[x]");
}

TEST(SettingsText, ImportAppliesASubsetInAnyOrder) {
  auto s = Defaults();
  std::string error;
  // The input mixes a comment, a blank line, a CRLF ending, padding around '=' and names, a
  // section given twice and out of order, and hex numbers in both letter cases.
  ASSERT_TRUE(
      ImportSettingsText("# comment\n\n[account.2]\r\nenabled = 1\n"
                         "  pop3_user   =   \"bob\"  \n[global]\nconfirm_quit=1\n"
                         "[account.2]\nschedule_stop_hours = 0xFF 1 2 3 4 5 0xffffff\n",
                         *s, error))
      << error;
  EXPECT_EQ(s->accounts[2].enabled, 1);
  EXPECT_STREQ(s->accounts[2].pop3_user, "bob");
  EXPECT_EQ(s->global.confirm_quit, 1);
  EXPECT_EQ(s->accounts[2].schedule_stop_hours[0], 0xFFu);
  EXPECT_EQ(s->accounts[2].schedule_stop_hours[6], 0xFFFFFFu);
  // Fields the text does not name keep their default values.
  EXPECT_EQ(s->accounts[2].pop3_port, 110);  // untouched fields keep their values
}

TEST(SettingsText, ImportRejectsBadLinesAndChangesNothing) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[global]\nconfirm_quit = 1\nwatchdog\n", "line 3: expected"},
      {"[account.10]\n", "line 1: unknown section [account.10]"},
      {"[accounts]\n", "line 1: unknown section"},
      {"confirm_quit = 1\n", "line 1: a field before the first [section]"},
      {"[global]\nno_such_field = 1\n", "line 2: unknown field no_such_field"},
      {"[global]\nreserved_96 = 1\n", "line 2: unknown field reserved_96"},
      {"[account.0]\nsmtp_port = 70000\n", "line 2: smtp_port takes a port number from 0 to 65535"},
      {"[account.0]\ncheck_interval_minutes = 40000\n", "line 2: check_interval_minutes takes"},
      {"[account.0]\nenabled = -1\n", "line 2: enabled takes a whole number from 0 to 255"},
      {"[account.0]\nsmtp_port = 12abc\n", "line 2:"},
      {"[account.0]\npop3_user = bob\n", "line 2: a text must be enclosed"},
      {"[account.0]\npop3_user = \"b\\qob\"\n", "line 2: unknown escape"},
      {"[account.0]\npop3_user = \"a\\x00\"\n", "line 2: a text cannot hold"},
      {"[account.0]\nschedule_stop_hours = 1 2 3\n", "line 2: schedule_stop_hours takes seven"},
      {"[global]\nhistory_column_widths = 1 2 3 4 5 x\n", "line 2: history_column_widths"},
  };
  // Every case must fail with an error that starts with the expected prefix. The export taken
  // before must match the one taken after, so a failed import applies none of its earlier good
  // lines.
  for (const Case& c : cases) {
    auto s = Defaults();
    std::string before = ExportSettingsText(*s);
    std::string error;
    EXPECT_FALSE(ImportSettingsText(c.text, *s, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(ExportSettingsText(*s), before);
  }
}

// A text may be as long as its field holds, as in the settings file itself, so
// that whatever a settings file holds exports and imports again.
TEST(SettingsText, TextLimitsAreWhatTheFieldHolds) {
  struct Case {
    const char* field;
    size_t limit;
  } cases[] = {{"mail_address", 255}, {"pop3_user", 63},           {"account_name", 253},
               {"smtp_server", 255},  {"citation_prefixes", 1023}, {"filter_to_words", 4097}};
  for (const Case& c : cases) {
    auto s = Defaults();
    std::string error;
    std::string ok =
        "[account.1]\n" + std::string(c.field) + " = \"" + std::string(c.limit, 'a') + "\"\n";
    EXPECT_TRUE(ImportSettingsText(ok, *s, error)) << c.field << ": " << error;
    std::string too_long =
        "[account.1]\n" + std::string(c.field) + " = \"" + std::string(c.limit + 1, 'a') + "\"\n";
    EXPECT_FALSE(ImportSettingsText(too_long, *s, error)) << c.field;
    EXPECT_EQ(error.rfind("line 2: text of", 0), 0u) << error;
  }
  auto s = Defaults();
  std::string error;
  // startup_password takes 11 characters; 12 is refused.
  EXPECT_TRUE(ImportSettingsText("[global]\nstartup_password = \"12345678901\"\n", *s, error));
  EXPECT_FALSE(ImportSettingsText("[global]\nstartup_password = \"123456789012\"\n", *s, error));
}

// Any settings file that loads exports text that imports again, to the same text.
TEST(SettingsText, EveryLoadableFileRoundTrips) {
  // The fixed seed makes the 20 random images the same on every run.
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<uint8_t> image(kSettingsFileSize);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    auto s = std::make_unique<Settings>();
    // Decodes arbitrary bytes as a settings file; the magic is then overwritten, and fix-ups are
    // applied as a load would, before exporting.
    DecodeSettingsFile(image, *s);
    // Copies 14 bytes, which is the 13 characters plus the terminating NUL.
    std::memcpy(s->global.magic, "QUILLETS_V300", 14);
    ApplyFixUps(*s, ScreenSize{});
    std::string text = ExportSettingsText(*s);
    auto again = Defaults();
    std::string error;
    ASSERT_TRUE(ImportSettingsText(text, *again, error)) << trial << ": " << error;
    EXPECT_EQ(ExportSettingsText(*again), text) << trial;
  }
}

TEST(SettingsText, ConnectionFieldsFollowEachAccountAndRoundTrip) {
  auto s = Defaults();
  std::string error;
  ASSERT_TRUE(
      ImportSettingsText("[account.3]\n"
                         "pop3_security = TLS\n"
                         "smtp_security = starttls\n"
                         "tls_ca_file = \"/etc/my ca.pem\"\n"
                         "tls_fingerprint = \"" +
                             std::string(32, 'a') + std::string(32, '0') +
                             "\"\n"
                             "smtp_password_command = \"pass show \\\"mail box\\\"\"\n"
                             "smtp_sasl = xoauth2\n",
                         *s, error))
      << error;
  const Connection& c = s->connections[3];
  EXPECT_EQ(c.pop3_security, Security::kTls);
  EXPECT_EQ(c.smtp_security, Security::kStartTls);
  EXPECT_EQ(c.tls_ca_file, "/etc/my ca.pem");
  // The 64 digits are stored as 32 upper-case byte pairs joined by colons: 32×2 + 31 = 95
  // characters.
  EXPECT_EQ(c.tls_fingerprint.substr(0, 9), "AA:AA:AA:");  // kept in the usual form
  EXPECT_EQ(c.tls_fingerprint.size(), 95u);
  EXPECT_EQ(c.smtp_password_command, "pass show \"mail box\"");
  EXPECT_EQ(c.smtp_sasl, Sasl::kXOAuth2);
  // Account 2 was not named in the text, so its connection must still equal a default-constructed
  // one.
  EXPECT_EQ(s->connections[2], Connection{});

  std::string text = ExportSettingsText(*s);
  EXPECT_NE(text.find("use_apop = 0\n"), std::string::npos);
  size_t account3 = text.find("[account.3]");
  // Connection fields are exported inside each account's section, with security names in lower
  // case.
  EXPECT_NE(text.find("pop3_security = tls\nsmtp_security = starttls\n", account3),
            std::string::npos);
  EXPECT_NE(text.find("pop3_security = none\n"), std::string::npos);
  auto again = Defaults();
  ASSERT_TRUE(ImportSettingsText(text, *again, error)) << error;
  EXPECT_EQ(again->connections, s->connections);

  // The file beside the settings file holds only what is not the default.
  std::string side = ExportConnectionText(*s);
  // Only account 3 has non-default connection values, so the side file starts with its section and
  // holds no other account section.
  EXPECT_EQ(side.rfind("[account.3]\npop3_security = tls\n", 0), 0u) << side;
  EXPECT_EQ(side.find("[account.", 1), std::string::npos);
  auto from_side = Defaults();
  ASSERT_TRUE(ImportSettingsText(side, *from_side, error, ImportScope::kConnectionOnly)) << error;
  EXPECT_EQ(from_side->connections, s->connections);
  // With every connection at its defaults, the side file is empty.
  EXPECT_EQ(ExportConnectionText(*Defaults()), "");
}

TEST(SettingsText, BadConnectionValuesAreRefused) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[account.0]\npop3_security = ssl\n", "line 2: pop3_security takes none, starttls or tls"},
      {"[account.0]\nsmtp_sasl = cram\n", "line 2: smtp_sasl takes default, xoauth2"},
      {"[account.0]\ntls_fingerprint = \"AB:CD\"\n", "line 2: tls_fingerprint takes the 64"},
      {"[account.0]\ntls_ca_file = /etc/ca.pem\n", "line 2: a text must be enclosed"},
      {"[global]\npop3_security = tls\n", "line 2: unknown field pop3_security"},
  };
  for (const Case& c : cases) {
    auto s = Defaults();
    std::string error;
    EXPECT_FALSE(ImportSettingsText(c.text, *s, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // Each refused value must leave account 0's connection at its defaults.
    EXPECT_EQ(s->connections[0], Connection{});
  }
  // The side file holds connection fields only.
  auto s = Defaults();
  std::string error;
  // The connection-only scope refuses a non-connection account field and any global field.
  EXPECT_FALSE(ImportSettingsText("[account.0]\npop3_password = \"x\"\n", *s, error,
                                  ImportScope::kConnectionOnly));
  EXPECT_FALSE(
      ImportSettingsText("[global]\nconfirm_quit = 1\n", *s, error, ImportScope::kConnectionOnly));
}

// Text typed in UTF-8 is kept in the settings file's Shift_JIS, or refused
// with its line when it has no Shift_JIS form; a byte order mark is fine.
TEST(SettingsText, UnicodeTextIsStoredAsShiftJisOrRefusedWithItsLine) {
  auto s = Defaults();
  std::string error;
  // The input starts with a byte order mark. The UTF-8 name must be stored converted, while the \x
  // escapes are stored as the raw bytes they name.
  ASSERT_TRUE(ImportSettingsText(
      "\xEF\xBB\xBF[account.1]\naccount_name = \"\xE6\x97\xA5\xE6\x9C\xAC mail\"\n"
      "filter_subject_words = \"\\x82\\xA0 raw\"\n",
      *s, error))
      << error;
  EXPECT_EQ(GetText(s->accounts[1].account_name), "\x93\xFA\x96\x7B mail");
  EXPECT_EQ(GetText(s->accounts[1].filter_subject_words), "\x82\xA0 raw");
  EXPECT_FALSE(ImportSettingsText("[account.1]\n\naccount_name = \"J\xC3\xBCrgen\"\n", *s, error));
  EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
  EXPECT_NE(error.find("Shift_JIS"), std::string::npos) << error;
  EXPECT_EQ(GetText(s->accounts[1].account_name), "\x93\xFA\x96\x7B mail");  // unchanged
}

TEST(SettingsText, ImportSaysWhatTheSettingsWillNotDoAsWritten) {
  auto s = Defaults();
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ImportSettingsText(
      "[account.2]\ncheck_interval_minutes = 0\nforward_to = \"phone@example.net mobile\"\n"
      "tls_ca_file = \"/nonexistent/ca.pem\"\npiece_delay_seconds = 9999\n",
      *s, error, ImportScope::kAll, &warnings))
      << error;
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0].rfind("line 2: check_interval_minutes = 0 is outside 1 to 1440", 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[1], "line 5: piece_delay_seconds = 9999 cannot be used; 10 is stored");
  // The stored value is the replacement named in the warning, not the 9999 that was written.
  EXPECT_EQ(s->accounts[2].piece_delay_seconds, 10);
  EXPECT_NE(warnings[2].find("/nonexistent/ca.pem cannot be read"), std::string::npos);
  EXPECT_EQ(warnings[3], "account.2: the forwarding address \"mobile\" has no \"@\"");
}

}  // namespace
}  // namespace quillet
